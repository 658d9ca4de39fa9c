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
#define XRB_HEADER_SIZE    512 /* bytes at offset 0 */
#define XRB_FILE_ID        88  /* file identifier of an XRB header record */
#define XRB_MAJOR_REVISION 4   /* major revision of files the library creates */
#define XRB_SUB_VERSION    1   /* sub-version of files the library creates */
#define XRB_STREAM_CODE    101 /* byte-order code of files the library creates */

/* Positions of the library's variables in the header record; the byte
 * offset of a variable is twice its position. */
#define XRB_POS_POINT_COUNT  114 /* int32 */
#define XRB_POS_DATA_END     120 /* int64 */
#define XRB_POS_PARTIAL      128 /* uint16 */
#define XRB_POS_DATA_SOURCE  129 /* uint16 */
#define XRB_POS_USER_HEADING 131 /* string of at most XRB_USER_HEADING_MAX bytes */
#define XRB_POS_WORST_POINT  184 /* int32 */
#define XRB_USER_HEADING_MAX 40

/* Data-point area. */
#define XRB_DATA_START         512 /* offset of the first data-point record */
#define XRB_RECORD_SIZE        62  /* bytes of one data-point record */
#define XRB_RECORD_LINK_OFFSET 8   /* offset of the int64 link inside a record */
#define XRB_RECORD_INDEX_BYTES 16  /* node, element and link: what the index walk reads */

/* Block area. */
#define XRB_MIN_BLOCK_BYTES 16 /* the smallest serialised block: its fixed head and checksum */

/* Field offsets inside a data-point record. */
#define XRB_FIELD_NODE             0  /* int32 */
#define XRB_FIELD_ELEMENT          4  /* int32 */
#define XRB_FIELD_LINK             8  /* int64 */
#define XRB_FIELD_GROUP            16 /* int16 */
#define XRB_FIELD_TEMPERATURE      18 /* float32 */
#define XRB_FIELD_BIAXIALITY_RATIO 22 /* float32 */
#define XRB_FIELD_BIAXIALITY_SD    26 /* float32 */
#define XRB_FIELD_MOST_POP_ANGLE   30 /* float32 */
#define XRB_FIELD_ANGLE_SPREAD     34 /* float32 */
#define XRB_FIELD_BIAXIALITY_GATE  38 /* float32 */
#define XRB_FIELD_ELEMENT_TYPE     42 /* int16 */
#define XRB_FIELD_ELEMENT_LOCATION 44 /* int16 */
#define XRB_FIELD_ACTUAL_MINIMUM   46 /* float32 */
#define XRB_FIELD_ACTUAL_MAXIMUM   50 /* float32 */
#define XRB_FIELD_MAX_STRESS       54 /* float32 */
#define XRB_FIELD_STATS            58 /* int16 */
#define XRB_FIELD_RESERVED         60 /* int16, always 0 */

/* Texts of the element-type and element-location codes of a record, as the
 * data set "XRBData" shows them; a code without a text reads as "". Each
 * expands to an initialiser of an array of texts indexed by the code. */
#define XRB_ELEMENT_TYPE_TEXTS \
  { "0: Unknown", "1: Shell" }
#define XRB_ELEMENT_LOCATION_TEXTS \
  { "0: Unknown", "1: Bottom", "2: Mid", "3: Top" }
/* The text table of a field that is not a code: none. */
#define XRB_NO_CODE_TEXTS \
  { 0 }

/* The values of a data-point record, one row each, in record order, which
 * is also the order of the keys of the data set "XRBData". Every list of
 * the fields (the data set's schema, the record's coding, the values of
 * xrbbulk.h, xrbtool's columns, the Python module's columns) is made from
 * this one. The record's two other fields, the link at XRB_FIELD_LINK and
 * the reserved 0 at XRB_FIELD_RESERVED, carry no value.
 *
 * X(key, description, kind, member, offset, texts):
 *   key          the key in "XRBData", as a name (#key is its text)
 *   description  the key's description in the data set
 *   kind         INT32: int32 in the record, an integer in the set;
 *                INT16: int16 in the record, the low 16 bits of an integer;
 *                REAL:  float32 in the record, the nearest float32 of a real;
 *                CODE:  int16 in the record, a text in the set that begins
 *                       with the code (texts gives the texts of the codes)
 *                Use it only by pasting (XRB_FIELD_KIND_##kind and the like).
 *   member       the member of XRBPointValues (xrbbulk.h) that holds it
 *   offset       its place in the record
 *   texts        the name of a macro that expands to the array initialiser
 *                of the code texts (XRB_NO_CODE_TEXTS unless kind is CODE);
 *                usable only where an initialiser may stand */
#define XRB_POINT_FIELDS(X)                                                                                        \
  X(NodeNumber, "Node number", INT32, node, XRB_FIELD_NODE, XRB_NO_CODE_TEXTS)                                     \
  X(ElementNumber, "Element number", INT32, element, XRB_FIELD_ELEMENT, XRB_NO_CODE_TEXTS)                         \
  X(GroupNumber, "Group number", INT16, group, XRB_FIELD_GROUP, XRB_NO_CODE_TEXTS)                                 \
  X(Temperature, "Nodal temperature", REAL, temperature, XRB_FIELD_TEMPERATURE, XRB_NO_CODE_TEXTS)                 \
  X(BiaxialityRatio, "Biaxiality ratio", REAL, biaxialityRatio, XRB_FIELD_BIAXIALITY_RATIO, XRB_NO_CODE_TEXTS)     \
  X(BiaxialitySD, "Biaxiality standard deviation", REAL, biaxialitySD, XRB_FIELD_BIAXIALITY_SD, XRB_NO_CODE_TEXTS) \
  X(MostPopAngle, "Most popular angle", REAL, mostPopAngle, XRB_FIELD_MOST_POP_ANGLE, XRB_NO_CODE_TEXTS)           \
  X(AngleSpread, "Angle spread", REAL, angleSpread, XRB_FIELD_ANGLE_SPREAD, XRB_NO_CODE_TEXTS)                     \
  X(BiaxialityGate, "Biaxiality gate", REAL, biaxialityGate, XRB_FIELD_BIAXIALITY_GATE, XRB_NO_CODE_TEXTS)         \
  X(ElementType, "Element type", CODE, elementType, XRB_FIELD_ELEMENT_TYPE, XRB_ELEMENT_TYPE_TEXTS)                \
  X(ElementLocation, "Element location", CODE, elementLocation, XRB_FIELD_ELEMENT_LOCATION,                        \
    XRB_ELEMENT_LOCATION_TEXTS)                                                                                    \
  X(ActualMinimum, "Actual Minimum", REAL, actualMinimum, XRB_FIELD_ACTUAL_MINIMUM, XRB_NO_CODE_TEXTS)             \
  X(ActualMaximum, "Actual Maximum", REAL, actualMaximum, XRB_FIELD_ACTUAL_MAXIMUM, XRB_NO_CODE_TEXTS)             \
  X(MaxStress, "Maximum Stress", REAL, maxStress, XRB_FIELD_MAX_STRESS, XRB_NO_CODE_TEXTS)                         \
  X(Stats, "Statistics", INT16, stats, XRB_FIELD_STATS, XRB_NO_CODE_TEXTS)

/* The kinds of a field, as numbers (XRB_FIELD_KIND_##kind). */
#define XRB_FIELD_KIND_INT32 1
#define XRB_FIELD_KIND_INT16 2
#define XRB_FIELD_KIND_REAL  3
#define XRB_FIELD_KIND_CODE  4

/* The width in the record of a field of each kind (XRB_FIELD_WIDTH_##kind). */
#define XRB_FIELD_WIDTH_INT32 4
#define XRB_FIELD_WIDTH_INT16 2
#define XRB_FIELD_WIDTH_REAL  4
#define XRB_FIELD_WIDTH_CODE  2

/* The C type of a field of each kind in XRBPointValues and in the record
 * (XRB_FIELD_CTYPE_##kind). */
#define XRB_FIELD_CTYPE_INT32 int32_t
#define XRB_FIELD_CTYPE_INT16 int16_t
#define XRB_FIELD_CTYPE_REAL  float
#define XRB_FIELD_CTYPE_CODE  int16_t

/* The number of values of a record. */
#define XRB_FIELD_COUNT_ONE_(key, description, kind, member, offset, texts) +1
#define XRB_POINT_FIELD_COUNT                                               (0 XRB_POINT_FIELDS(XRB_FIELD_COUNT_ONE_))

#endif /* XRBLIB_FORMAT_H */
