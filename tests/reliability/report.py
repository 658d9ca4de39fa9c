#!/usr/bin/env python3
"""Writes docs/reliability.md from the figures of a reliability run.

    report.py FIGURES_DIR FUZZ_LOGS_DIR OUTPUT

FIGURES_DIR holds the tables the reliability tests wrote (*.tsv, see
tests/reliability/report.h) and the notes of report.sh (run.tsv);
FUZZ_LOGS_DIR is fuzz/logs/, whose longest run is reported.
"""
import csv
import os
import sys



def read_tsv(path):
    if not os.path.exists(path):
        return []
    with open(path, newline="") as f:
        return list(csv.reader(f, delimiter="\t"))


def table(rows):
    if not rows:
        return "(not measured in this run)\n"
    out = ["| " + " | ".join(rows[0]) + " |", "|" + "---|" * len(rows[0])]
    for r in rows[1:]:
        out.append("| " + " | ".join(c.replace("|", "\\|") for c in r) + " |")
    return "\n".join(out) + "\n"


def merge(figures, prefix, order=None):
    """The tables whose names start with `prefix`, under one heading row; a
    row whose first cell an earlier row has is left out. `order` lists
    table names to put first."""
    rows = []
    seen = set()
    names = sorted(n for n in os.listdir(figures) if n.startswith(prefix) and n.endswith(".tsv"))
    if order:
        names = [n for n in order if n in names] + [n for n in names if n not in order]
    for name in names:
        t = read_tsv(os.path.join(figures, name))
        if not t:
            continue
        if not rows:
            rows = [t[0]]
        for r in t[1:]:
            if r and (r[0] not in seen or prefix != "hostile_"):
                rows.append(r)
                seen.add(r[0])
    return rows


def longest_fuzz_run(logs):
    best = None
    if os.path.isdir(logs):
        for run in sorted(os.listdir(logs)):
            summary = os.path.join(logs, run, "summary.tsv")
            rows = read_tsv(summary)
            if len(rows) < 2:
                continue
            seconds = int(rows[1][1])
            if best is None or seconds >= best[0]:
                best = (seconds, run, rows)
    return best


def previous_fuzz(output):
    """The fuzz table of the document being rewritten, for a machine with no
    fuzz log: from the line after the harness table to the *Findings* note."""
    if not os.path.exists(output):
        return None
    with open(output) as f:
        text = f.read()
    start = text.find("The longest run recorded")
    end = text.find("\n*Findings* counts", start)
    if start < 0 or end < 0:
        return None
    return text[start:end] + "\n"


def main():
    figures, logs, output = sys.argv[1:4]
    notes = dict((r[0], r[1]) for r in read_tsv(os.path.join(figures, "run.tsv")) if len(r) >= 2)
    fuzz = longest_fuzz_run(logs)
    parts = []
    w = parts.append

    w("# Reliability\n\n")
    w("How xrblib and korlib are checked against damaged files, failing system calls, hostile\n"
      "counts, killed processes, threads and fuzzed input, and what those checks showed.\n"
      "This file is written by `tests/reliability/report.sh`; the figures below come from the\n"
      "run it made on %s (commit %s).\n\n" % (notes.get("date", "?"), notes.get("commit", "?")))

    w("## Running the checks\n\n")
    w("| Command | What it does |\n|---|---|\n")
    w("| `tests/reliability/ci.sh` | what CI runs (`./build.sh reliability`): the whole test suite under "
      "AddressSanitizer and UndefinedBehaviorSanitizer (preset `asan`), the concurrency tests under "
      "ThreadSanitizer (preset `tsan`), the fuzz harnesses over their seeds and regression inputs and then "
      "60 s of fuzzing each, at once (preset `fuzz`); exits 1 on any failure |\n")
    w("| `fuzz/run.sh SECONDS [HARNESS...]` | builds the harnesses, writes the seed corpora, fuzzes every "
      "harness for SECONDS on one core each; corpora in `fuzz/corpus-NAME/`, crashing inputs in "
      "`fuzz/artifacts/NAME/`, logs and a summary in `fuzz/logs/` |\n")
    w("| `tests/reliability/report.sh` | runs the reliability tests of the `asan` and `tsan` presets with "
      "figures on and rewrites this file, taking the fuzz figures from the longest run in `fuzz/logs/` |\n")
    w("| `cmake --preset NAME && cmake --build --preset NAME && ctest --preset NAME` | one of the presets "
      "`default`, `asan`, `tsan`, `fuzz` |\n\n")
    w("The `asan` test preset runs every test but `install.examples`, which builds host programs against "
      "the installed library outside the sanitizer; the AddressSanitizer runtime refuses to start them "
      "(\"ASan runtime does not come first in initial library list\").\n\n")
    w("The fault-injection hook is compiled into korlib only for the tests (`KORLIB_FAULT_INJECTION`, "
      "the static library `korlib_faults` of tests/reliability): `kor::fault::Arm(kind, n, errno, "
      "shortWrite, persistent, action)` makes the n-th write, read, seek, flush, allocation, sync "
      "(`fdatasync` of a file, `fsync` of a directory), truncation or removal fail, or kills the process "
      "there (`Action::kKill`, with the write first cut to half its bytes when shortWrite is set). The same "
      "build has a power-loss simulator (src/utility/power_loss.h): `kor::power::Arm(n, seed)` makes the "
      "n-th write, sync, truncation, removal or directory sync of the streams, or rename of a salvage's "
      "output, a power loss (`kor::power::ArmKill(n)` a kill), after which "
      "every file they opened holds only what was synced (seed 0), or that and a random choice of the "
      "unsynced writes, each torn at a random byte, with unsynced creations and removals kept or lost at "
      "random (other seeds). In the library that is shipped both are constant no-ops.\n\n")

    w("## What a successful close promises\n\n")
    w("A close (`RFXRBLibClose`, and `RFXRBLibSave`) that returns 1 after writing has put every byte of "
      "the file on stable storage (`fdatasync`) and, for a new file, its directory entry (`fsync` of the "
      "directory); a failed sync is a failed close, and a close that cannot write (a full disk) keeps the "
      "file open so that a later close, once there is room, completes it with every store that returned 1. "
      "An update (mode 2) that is interrupted at any point, by a crash, a kill, a power loss or a failed "
      "call, becomes the old file again, byte for byte, at the next open for writing or `xrbtool recover "
      "FILE` (or is the new file exactly, when only the journal's removal was left to do): the journal `FILE-journal` written and synced before its first change holds the old header "
      "record, block area and length (docs/format.md, Rollback journal); until then an open in mode 1 "
      "refuses the file and names the journal. An interrupted create keeps the points that reached the "
      "disk: `xrbtool recover BROKEN OUT` (or `xrb.recover`) writes a file with the longest prefix of "
      "them whose records fit, links check and histogram checksums hold: after a killed process every point "
      "the stream had written out, after a power loss what the disk had synced, which may be nothing, "
      "since a create syncs only at its close.\n\n")

    # Kept by hand in journal_section.md: its figures come from the commands it names.
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "journal_section.md"), encoding="utf-8") as f:
        w(f.read())
    w("## What the checksums cover, and what they do not\n\n")
    w("Every read verifies a CRC-32C before it believes a byte:\n\n"
      "- the header record: bytes 0 to 507, checksum at 508 (`RCHeader::ReadFromFile`, at every open);\n"
      "- each block of the description: every data-set form (`KMSD`) carries its own length and checksum, "
      "checked before it is parsed (`RFMultiSetDataSerialise`, at every open);\n"
      "- each histogram: every histogram form (`KHST`) carries a checksum, checked before its counts are "
      "believed (`RFHistSerialise`, at every read of a data point).\n\n"
      "**Not covered: the 62-byte data-point records.** Node and element numbers, group, temperature, "
      "the biaxiality values, element type and location, the stress values, the statistics and the "
      "link carry no checksum. A damaged value in a record reads back as another value without an "
      "error; the damage sweep below shows it (row *data-point record*, outcome *record values "
      "changed*). A damaged link is caught only by the checks of the index walk (a link must point "
      "behind its own record and histogram and not beyond dataEnd, and the chain must end at dataEnd) "
      "and then fails the listing and the lookups; sequential reading does not use the links. The "
      "reserved field is read and dropped, so damage there changes nothing. Bytes behind the last "
      "material block are never read.\n\n"
      "A mode 2 session rewrites the block area in place at dataEnd (its stores write over it) and then "
      "the header record; nothing in the file ties the blocks of one close together. The rollback journal "
      "does: until the close has synced the file and removed the journal, an open for writing puts the "
      "old header record and block area back.\n\n")

    w("## Damaged files\n\n")
    w("A sample file of 3 data points (3 x 2 histogram bins, 3 in use), 1 load case and 1 material "
      "(%s bytes) is damaged in every byte in turn, once with all bits inverted and once with the low bit "
      "flipped, and cut at every length. Each variant is opened in mode 1 and read whole (accessors, "
      "description, every point in order, the listing, a lookup of every listed pair). A variant passes "
      "when it is rejected with an error whose message names the damaged part, or reads back no more points "
      "than were stored with nothing changed outside the 62-byte records; a handle left live is a "
      "violation too. `DamageSweep` in tests/reliability/damage_test.cc.\n\n" % notes.get("sample_bytes", "?"))
    w(table(merge(figures, "damage_", ["damage_flips.tsv", "damage_truncations.tsv"])))
    w("\n")

    w("## Injected faults\n\n")
    w("For every call of each kind that the scenario reaches, one run with that call failing. "
      "*Create-store-close* writes a file (4 points, 2 load cases, 2 materials, or 4000 points so that "
      "data reaches the disk before the close) and then reads it back unarmed; *open-read-close* reads a "
      "finished file whole in mode 1 (4 points, or 2000 points so that the stream reads it in several "
      "pieces); *update-close* opens a file in mode 2, changes every block and closes it, after which the "
      "file must open with the old or the new description or not at all (an open in mode 1 refuses a file "
      "whose journal is left); *mode 2 session with appends* opens a file of 4 points in mode 2, stores 3 "
      "more, changes every block and closes it, after which an open for writing (which rolls back) must "
      "find the old file byte for byte or the new one exactly, and no journal left. A fault passes when the call that met it returned 0 with an error record "
      "(or it was absorbed with every value right), no handle or descriptor leaked, a mode 1 file stayed "
      "byte for byte the same, and an interrupted file either fails to open with an error or reads back "
      "exactly the points that were reported stored. `FaultSweep` in tests/reliability/faults_test.cc; "
      "memory leaks are LeakSanitizer's part in the `asan` preset.\n\n")
    w(table(merge(figures, "faults_", ["faults_create.tsv", "faults_create_large.tsv", "faults_read.tsv",
                                       "faults_read_large.tsv", "faults_update.tsv", "faults_session.tsv"])))
    w("\n*Calls of the kind* counts the hook's calls in one unarmed run: every `pwrite` and `pread` of the "
      "stream, every `RCIo::seek`, every `RCIo::Flush`, every `RFRealloc`, every sync of a file or a "
      "directory, every `ftruncate` and every `unlink`. The library never calls "
      "`RCIo::Flush` (a close flushes through the stream's write path, swept as writes), so no flush fault "
      "is reached. The small files take only a few reads and writes (the stream buffers up to 256 KiB); "
      "the 2000- and 4000-point files give more. In the large read sweep "
      "every call up to the 64th is failed and then every 211th.\n\n")

    w("## Killed processes\n\n")
    w("A child process creates a file, or closes a file opened in mode 2 with every block changed, and is "
      "killed with SIGKILL at each write to the disk that the operation makes: before the write, or after "
      "half of its bytes reached the file. A writer of a very large file is also killed from outside once "
      "its file has reached 0 B, 4 KiB, 300 KiB, 2 MiB and 6 MiB. A killed create must leave a file that "
      "fails to open with an error; a killed mode 2 close one that opens with the old or the new "
      "description, or fails to open with an error (in mode 1, which refuses a file whose journal is left). "
      "A mode 2 session that stores 4 points and changes every block is killed at every write (before it, "
      "or torn), every sync and the journal's removal; after an open for writing it must be the old file "
      "byte for byte or the new one exactly. `KilledWriter`, `KilledUpdate` in "
      "tests/reliability/kill_test.cc.\n\n")
    w(table(read_tsv(os.path.join(figures, "kills.tsv"))))
    w("\n")

    w("## Power loss\n\n")
    w("The power fails at every event (write, sync, truncation, removal, directory sync, rename) of a mode 2 "
      "session that stores 4 points and changes every block, and of a create, each with seeds 0 to 3. "
      "After an update's cut an open for writing must leave the old file byte for byte or the new one "
      "exactly, and no journal; a create's cut must leave no file (its name was not synced), a file that "
      "opens complete and exact, or one from which the salvage walk recovers a prefix of the stored "
      "points, each exact. A file whose close returned 1 must survive the loss of everything unsynced. "
      "A salvage of a 40-point file cut inside its 21st record (20 points kept, with the description of "
      "the whole file) onto an existing output (replaced) and onto a new one is cut at each of its 7 "
      "events (those of the temporary file, its rename and the directory sync; "
      "the simulator keeps a rename onto a name only once that name's directory is synced) with seeds 0 "
      "to 3 and by a kill, and by a loss after it returned: the output must be as it was (absent when "
      "new) or the whole salvaged file, and whole once the salvage returned; the broken file must never "
      "change, and the next salvage must remove the temporary file a cut left "
      "(`PowerLoss.ASalvageCutAnywhereLeavesTheOutputAsItWasOrWhole`). `PowerLoss` in "
      "tests/reliability/power_loss_test.cc.\n\n")
    w(table(read_tsv(os.path.join(figures, "power.tsv"))))
    w("\n")

    w("## Full disk\n\n")
    w("Stores into a file on a 1 MiB tmpfs (mounted by the test as root; skipped otherwise) until the "
      "disk is full, a close that fails for want of room, then room again and a close that must succeed: "
      "the file must hold exactly every store that returned 1. The same with ENOSPC from the n-th write on, "
      "for every n of a create of 3000 points. `FullDisk` in tests/reliability/full_disk_test.cc.\n\n")
    w(table(read_tsv(os.path.join(figures, "full_disk.tsv"))))
    w("\nThe salvage walk itself is checked on little-endian and big-endian files cut at every record "
      "boundary and at the start, middle and end of every record and histogram, on a damaged histogram "
      "checksum and a damaged link, and on a file without a header record: it keeps exactly the points "
      "before the cut, each as stored, and says where and why it stopped (`Salvage` in "
      "tests/reliability/recover_test.cc).\n\n")

    w("## Salvage that cannot hurt\n\n")
    w("`xrbtool recover BROKEN OUT` (and `xrb.recover`) compares OUT with BROKEN and with BROKEN's journal "
      "by device and inode, so that neither is ever written over, whatever the names (the same name, a "
      "relative one, `./`, `..`, a hard link, a symbolic link). It writes a temporary file beside OUT "
      "(created with `O_EXCL` and BROKEN's permission bits), syncs it, renames it into place and syncs the "
      "directory: OUT is either as it was or the whole salvaged file, and an existing OUT is replaced only "
      "with `--force` (`force=True`). A salvage killed at each of its writes and syncs leaves an "
      "existing OUT byte for byte as it was; cut by a power loss or a kill at any event, OUT is as it "
      "was or whole (see Power loss). The temporary file `.OUT.salvage-XXXXXXXX` a killed salvage "
      "leaves behind is removed by the next salvage onto the same OUT: only regular files of that name "
      "pattern that belong to the same user and that no salvage in progress holds (each holds a lock on "
      "its own), never a symbolic link or what it names. Without `--description-from` OUT gets BROKEN's own description when BROKEN still opens; "
      "the description of a file cut short stood at its end and is lost, which the salvage says, keeping "
      "the header record's heading, data source and worst point. Its exit status is 0 when every point "
      "the header record counts was kept, 1 when points were lost or none was kept, 2 on an error. "
      "`SalvageOutput` in tests/reliability/recover_test.cc, tests/tools/test_recover.py.\n\n")

    w("## Hostile descriptions\n\n")
    w("Every tool and an open from Python must stay within 16 bytes of memory per byte of file, beyond "
      "what the same command takes on a small file (plus 8 MiB of rounding), on files whose description "
      "area is made of many empty pieces, written by `xrb_make_files`: 200,000 material blocks whose set "
      "holds no key (`hostile-materials`), a parameter block of 1,000,000 empty sets (`hostile-sets`), "
      "and a parameter set of 1,000,000 more keys (`hostile-keys`). The figure is each child's peak "
      "resident set (`wait4`'s `ru_maxrss`) in the default build; `diff` reads the file twice. "
      "The faces over the library meet hostile files as well: one point whose histogram is 20,000 x 20,000 "
      "or 65,535 x 65,535 bins with one cell (`hostile-histogram`, 3.4 KB), and 1,000,000 material "
      "blocks (62 MB). The xarray engine (open, load, each variable, the compressed and the dense form), "
      "`histogram_array`, the report, and `xrbtool rainflow` with shapes past the dense bound of "
      "16,777,216 cells stay within the same bound; what a load gives is copied, so memory reserved for a "
      "dense layout counts once it would be used. Their times are reported by `bench/faces_bench.py`. "
      "tests/tools/test_memory.py.\n\n")
    w(table(read_tsv(os.path.join(figures, "memory.tsv"))))
    w("\nInside one read, the heap a data-set form of many sets without keys, or of one set of many keys, "
      "holds at its peak (the form's bytes, its parse and the sets and keys it adds) must stay within 12 "
      "and 13 bytes per byte of form. `HostileDescriptions` in tests/reliability/hostile_test.cc.\n\n")
    w(table(read_tsv(os.path.join(figures, "descriptions_heap.tsv"))))
    w("\n")

    w("## Hostile counts\n\n")
    w("Files and forms whose counts claim far more than their bytes hold, crafted with korlib's own "
      "writers (`RCHeader` with the library's `AddVar` registrations; the data-set and histogram forms with "
      "valid checksums). Each must fail with an error; the heap it holds at its peak and its largest "
      "single request must stay below twice what reading the valid file takes (at least 1 MiB) plus 16 "
      "bytes per byte of input, and it may make only a few more reads and `RFRealloc` calls than the "
      "valid file. The heap is measured through the sanitizer's allocation hooks in the `asan` preset and "
      "through the program's own malloc otherwise. `HostileCounts` in tests/reliability/hostile_test.cc.\n\n")
    w(table(merge(figures, "hostile_")))
    w("\n")

    w("## Threads\n\n")
    w("Under ThreadSanitizer (preset `tsan`): eight threads, each with its own library object and file, "
      "create a file of 300 points, 3 load cases and 2 materials and read it whole, at the same time, "
      "three rounds; every file must read back the values of a single-threaded run and equal its bytes "
      "apart from the header record's dates (bytes 32 to 47) and checksum (508 to 511). Eight threads "
      "also create, use, hand over, reference and release korlib data sets, histograms and rules at once, "
      "and count references of one component. `Threads` in tests/reliability/threads_test.cc, label "
      "`concurrency`.\n\n")
    w(table(merge(figures, "threads_files")))
    w("\n")
    w(table(merge(figures, "threads_handles")))
    w("\nThreadSanitizer: %s.\n\n" % notes.get("tsan", "not run"))

    w("## Fuzzing\n\n")
    w("libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer (preset `fuzz`, clang). The "
      "harnesses (fuzz/harness.cc) check invariants of their own besides the sanitizers: a file opened in "
      "mode 1 is unchanged; a listing is in index order and as long as the header's point count; a listed "
      "pair looks up; a failed deserialisation leaves its data set or histogram as it was; what a "
      "deserialiser accepted writes and reads back the same. Since most mutations of a checksummed form "
      "die at its checksum, every harness runs each input twice: as it is, and with the checksums it can "
      "place set right (the header record's, and those of the histograms and blocks it finds by their "
      "lengths), so that the parsers behind the checksums are fuzzed too. Inputs up to 64 KiB, 10 s per "
      "input, 256 MiB per allocation; executions below count libFuzzer's inputs, each run once or twice.\n\n")
    w("| Harness | Reads |\n|---|---|\n"
      "| reader | the bytes as a file, opened in mode 1: every accessor, every data point in order, the "
      "listing, a lookup of each listed pair, close |\n"
      "| dataset | the data-set deserialiser, into a data set with typed keys |\n"
      "| histogram | the histogram deserialiser |\n"
      "| header | the header record with the library's registered variables |\n\n")
    if fuzz:
        seconds, run, rows = fuzz
        w("The longest run recorded (`fuzz/logs/%s`, %d s per harness, one core each, all at once); "
          "*coverage* is libFuzzer's count of covered code edges, *features* its count of coverage "
          "features:\n\n" % (run, seconds))
        head = ["harness", "seconds", "executions", "executions per second", "coverage (edges)",
                "features", "corpus files", "findings", "exit status"]
        w(table([head] + rows[1:]))
    elif previous_fuzz(output):
        w(previous_fuzz(output))
    else:
        w("(no fuzz run recorded in fuzz/logs/)\n")
    w("\n*Findings* counts what this run found. "
      "Seeds come from `xrb_make_seeds` (fuzz/seeds.cc): small files written through the library (four "
      "contents, and the small one again with a header of sub-version 0, of sub-version 2, and of the "
      "big-endian code with its records turned), and the header records, blocks and histograms cut out "
      "of them. An input that once "
      "crashed a harness goes to tests/reliability/regressions/ and is replayed by "
      "`FuzzRegressions` and the `fuzz` test preset.\n\n")

    with open(output, "w") as f:
        f.write("".join(parts))


if __name__ == "__main__":
    main()
