/*
 * Constants of the XRB file format, shared by the library's reader and
 * writer and by independent tools. docs/format.md describes the format
 * byte by byte.
 *
 * Layout: [header record: 512 bytes] [data point]* [parameter block]
 *         [load-case block]* [material block]*
 * A data point is a 62-byte record followed by its serialised histogram.
 *
 * Compiles as C99 and C++11.
 */
#ifndef XRBLIB_FORMAT_H
#define XRBLIB_FORMAT_H

/* Header record. */
#define XRB_HEADER_SIZE          512   /* bytes at offset 0 */
#define XRB_FILE_ID              88    /* file identifier of an XRB header record */
#define XRB_MAJOR_REVISION       4     /* major revision of files the library creates */
#define XRB_SUB_VERSION          1     /* sub-version of files the library creates */
#define XRB_STREAM_CODE          101   /* byte-order code of files the library creates */

/* Positions of the library's variables in the header record; the byte
 * offset of a variable is twice its position. */
#define XRB_POS_POINT_COUNT      114   /* int32 */
#define XRB_POS_DATA_END         120   /* int64 */
#define XRB_POS_PARTIAL          128   /* uint16 */
#define XRB_POS_DATA_SOURCE      129   /* uint16 */
#define XRB_POS_USER_HEADING     131   /* string of at most XRB_USER_HEADING_MAX bytes */
#define XRB_POS_WORST_POINT      184   /* int32 */
#define XRB_USER_HEADING_MAX     40

/* Data-point area. */
#define XRB_DATA_START           512   /* offset of the first data-point record */
#define XRB_RECORD_SIZE          62    /* bytes of one data-point record */
#define XRB_RECORD_LINK_OFFSET   8     /* offset of the int64 link inside a record */
#define XRB_RECORD_INDEX_BYTES   16    /* node, element and link: what the index walk reads */

/* Block area. */
#define XRB_MIN_BLOCK_BYTES      16    /* the smallest serialised block: its fixed head and checksum */

/* Field offsets inside a data-point record. */
#define XRB_FIELD_NODE              0  /* int32 */
#define XRB_FIELD_ELEMENT           4  /* int32 */
#define XRB_FIELD_LINK              8  /* int64 */
#define XRB_FIELD_GROUP            16  /* int16 */
#define XRB_FIELD_TEMPERATURE      18  /* float32 */
#define XRB_FIELD_BIAXIALITY_RATIO 22  /* float32 */
#define XRB_FIELD_BIAXIALITY_SD    26  /* float32 */
#define XRB_FIELD_MOST_POP_ANGLE   30  /* float32 */
#define XRB_FIELD_ANGLE_SPREAD     34  /* float32 */
#define XRB_FIELD_BIAXIALITY_GATE  38  /* float32 */
#define XRB_FIELD_ELEMENT_TYPE     42  /* int16 */
#define XRB_FIELD_ELEMENT_LOCATION 44  /* int16 */
#define XRB_FIELD_ACTUAL_MINIMUM   46  /* float32 */
#define XRB_FIELD_ACTUAL_MAXIMUM   50  /* float32 */
#define XRB_FIELD_MAX_STRESS       54  /* float32 */
#define XRB_FIELD_STATS            58  /* int16 */
#define XRB_FIELD_RESERVED         60  /* int16, always 0 */

/* Texts of the element-type and element-location codes of a record, as the
 * data set "XRBData" shows them; a code without a text reads as "". Each
 * expands to an initialiser of an array of texts indexed by the code. */
#define XRB_ELEMENT_TYPE_TEXTS     { "0: Unknown", "1: Shell" }
#define XRB_ELEMENT_LOCATION_TEXTS { "0: Unknown", "1: Bottom", "2: Mid", "3: Top" }

#endif /* XRBLIB_FORMAT_H */
