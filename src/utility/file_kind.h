// What a file of a given st_mode is, in words, for the refusal of a name
// that is not a regular file.
#ifndef KORLIB_FILE_KIND_H
#define KORLIB_FILE_KIND_H

#include <sys/stat.h>

namespace kor {

inline const char* FileKindText(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

}  // namespace kor

#endif  // KORLIB_FILE_KIND_H
