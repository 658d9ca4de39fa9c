/*
 * xrbfatigue: damage, life and the load scale factor for a target life,
 * worked out again from the rainflow histograms an XRB file stores
 * (docs/fatigue.md states the calculation). Part of libxrbbulk.
 *
 * The calls work on a library object of xrblib (xrblib.h) with a file open
 * in any mode, and read its data points through the bulk interface
 * (xrbbulk.h). From the file's description they take the parameter keys
 * StressDamageModel (the default mean-stress correction), DesignCriterion
 * (the default certainty of survival, percent), NumberEquivUnits and
 * EquivUnits (what one repetition of a histogram stands for), and each
 * material set's UTS, StdErr (the standard deviation of log10 N), Kf,
 * StressMultiplier, StressOffset, Cutoff and GroupName.
 *
 * A cell's range S and mean M (at the load scale) become, for a point of a
 * material, Kf * StressMultiplier * S and StressMultiplier * M +
 * StressOffset before the mean-stress correction (Kf and StressMultiplier
 * of 0 are taken as 1); with Cutoff > 0 a cycle whose design life exceeds
 * Cutoff cycles does no damage.
 *
 * Groups: the setup's map, when it has entries, gives the material of the
 * groups it names and material 0 to the others. Without entries, a file of
 * one material puts every group on it; in a file of several, a material
 * whose GroupName starts with "Group G" or "Groups G1, G2, ..." (any case,
 * whole numbers) is the material of those groups, and a point of a group no
 * GroupName names fails the call with a message that lists such groups of
 * the rows asked for (the outputs are then unspecified).
 *
 * Rows are the data points in storage order, 0-based, as in xrbbulk.h.
 *
 * Results and errors as for the xrblib calls: 1 for success, 0 for failure
 * with korlib's error record of the calling thread set (RFErrorGetLast).
 * Every input and the file's description are checked before any data point
 * is read and before an output is changed; a bad one fails with
 * KOR_ERR_ARGUMENT and a message that names it (a non-positive SRI1 or life,
 * a slope of the wrong sign, a group mapped to a missing material, a
 * correction the file's materials cannot support, ...). A released or
 * foreign `lib` fails with XRB_ERR_INVALID_HANDLE, no open file with
 * XRB_ERR_NOT_OPEN; damaged data points fail as RFXRBBulkRead fails, and
 * then the outputs are unspecified.
 *
 * Compiles as C99 and as C++11.
 */
#ifndef XRBFATIGUE_H
#define XRBFATIGUE_H

#include <stddef.h>
#include <stdint.h>

#include "xrbbulk.h"
#include "xrblib.h"

#if defined(_WIN32)
#  if defined(XRBBULK_BUILDING)
#    define XRBFATIGUE_API __declspec(dllexport)
#  else
#    define XRBFATIGUE_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define XRBFATIGUE_API __attribute__((visibility("default")))
#else
#  define XRBFATIGUE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Mean-stress corrections, for XRBFatigueSetup.correction. */
#define XRB_CORRECTION_FROM_FILE   0 /* the parameter StressDamageModel */
#define XRB_CORRECTION_NONE        1 /* "None": the range as it is */
#define XRB_CORRECTION_GOODMAN     2 /* "Goodman": S / (1 - M / UTS) for 0 < M < UTS */
#define XRB_CORRECTION_GERBER      3 /* "Gerber": S / (1 - (M / UTS)^2) for 0 < M < UTS */
#define XRB_CORRECTION_INTERPOLATE 4 /* "Interpolate": between curves at several mean stresses */
/* With Sa = S / 2, Smax = M + Sa, and correctionParameters p[0], p[1]: */
#define XRB_CORRECTION_SWT    5 /* 2 sqrt(Smax Sa); Smax <= 0: no damage */
#define XRB_CORRECTION_WALKER 6 /* 2 Smax^(1 - g) Sa^g, g = p[0] (0 < g <= 1); Smax <= 0: no damage */
#define XRB_CORRECTION_MORROW 7 /* S / (1 - M / p[0]) (p[0] = sigma_f > 0); M >= sigma_f: failure */
#define XRB_CORRECTION_FKM    8 /* FKM Haigh diagram, M = p[0] (0 <= M < 1), M2 = p[1] (0: M / 3) */

/* How a curve goes on below its knee (the transition stress, or the last
 * point of a table), for XRBFatigueSetup.miner. */
#define XRB_MINER_AS_GIVEN   0 /* as the curve says */
#define XRB_MINER_ELEMENTARY 1 /* the first slope (of a table: the last piece) goes on */
#define XRB_MINER_ORIGINAL   2 /* no damage below the knee */
#define XRB_MINER_HAIBACH    3 /* slope k2 = 2k - 1 below the knee, k = -1 / b1 */

/* One S-N curve of one material: stress range S against cycles to failure
 * N. Slope form: S = sri1 * N^b1 (sri1 > 0, b1 < 0) up to the transition
 * life nc1 (> 0; HUGE_VAL of math.h for one slope throughout), slope b2
 * (<= 0) beyond it; b2 = 0: a cycle below the transition stress does no
 * damage. Table form, when tablePoints > 0: the curve through the points
 * (tableLife[i], tableStress[i]), at least 2, N increasing and S
 * decreasing, interpolated log-log; above the first stress the first piece
 * goes on, below the last a cycle does no damage; sri1, b1, nc1 and b2 are
 * then not looked at. meanStress is the mean stress the curve belongs to,
 * read only by XRB_CORRECTION_INTERPOLATE. */
typedef struct XRBSNCurve {
    int32_t material;
    double meanStress;
    double sri1, b1, nc1, b2;
    int32_t tablePoints;
    const double* tableLife;
    const double* tableStress;
} XRBSNCurve;

/* What the user gives: curves (at least one for every material a group
 * uses; several per material only for
 * XRB_CORRECTION_INTERPOLATE, at different mean stresses), the correction,
 * the certainty of survival (percent, 0 < p < 100; 0 takes DesignCriterion
 * from the file), and groupCount pairs (groups[i], groupMaterials[i]) that
 * map a record's group number to a material index; other groups use
 * material 0 (see the groups above). correctionParameters: those of the
 * correction chosen; miner: an XRB_MINER_ value. Zero the whole struct
 * before filling it. The arrays are read during the call only. */
typedef struct XRBFatigueSetup {
    int32_t curveCount;
    const XRBSNCurve* curves;
    int32_t correction;
    double designCriterion;
    int32_t groupCount;
    const int32_t* groups;
    const int32_t* groupMaterials;
    double correctionParameters[2];
    int32_t miner;
} XRBFatigueSetup;

/* For the `count` rows from `firstRow` (firstRow + count at most the file's
 * point count): damage[i], the Palmgren-Miner damage of one repetition of
 * row firstRow + i's histogram at load scale factor `scale` (finite, > 0),
 * and life[i] = NumberEquivUnits / damage[i], the life in EquivUnits.
 * A point with a cycle at a mean stress at or above UTS under Goodman or
 * Gerber (sigma_f under Morrow) has failed: damage HUGE_VAL, life 0. A point without damage has
 * life HUGE_VAL. `life` may be null; damage may be null only when count is
 * 0. */
XRBFATIGUE_API int RFXRBFatigueDamage(RCXRBBase* lib, const XRBFatigueSetup* setup, double scale, int64_t firstRow,
                                      int64_t count, double* damage, double* life);

/* For the same rows, scale[i]: the load scale factor at which the point's
 * life is `targetLife` (finite, > 0, in EquivUnits), to relative
 * `tolerance` (0 < tolerance < 1): the exact factor lies within
 * [scale[i] / (1 + tolerance), scale[i] * (1 + tolerance)]. HUGE_VAL for a
 * point that no factor up to 1e100 damages enough (one without cycles). */
XRBFATIGUE_API int RFXRBFatigueScaleForLife(RCXRBBase* lib, const XRBFatigueSetup* setup, double targetLife,
                                            double tolerance, int64_t firstRow, int64_t count, double* scale);

/* The cells of row `row`'s histogram with the damage each does at load
 * scale `scale`: *shape the histogram's shape, *cellCount its number of
 * cells, and cells[i], cycles[i] and cellDamage[i] (n / N, HUGE_VAL for a
 * failed cell) for i below *cellCount, in cell order. When capacity, the
 * entries each array holds, is below the number of cells, only *shape and
 * *cellCount are stored and the call fails with KOR_ERR_ARGUMENT: ask with
 * capacity 0 first. */
XRBFATIGUE_API int RFXRBFatigueCellDamage(RCXRBBase* lib, const XRBFatigueSetup* setup, double scale, int64_t row,
                                          int64_t capacity, XRBHistShape* shape, uint32_t* cells, double* cycles,
                                          double* cellDamage, int64_t* cellCount);

/* The units of a life: *numberEquivUnits and the text of EquivUnits,
 * copied nul-terminated into `units` (capacity bytes; cut to fit). Either
 * output may be null. */
XRBFATIGUE_API int RFXRBFatigueUnits(RCXRBBase* lib, double* numberEquivUnits, char* units, size_t capacity);

/* For the `count` rows from `firstRow`, range[i]: the damage-equivalent
 * range of the row's histogram, (sum n S^m / referenceCycles)^(1/m) over
 * its cells, S the centre of the cell's range bin times `scale`; 0 for a
 * row without cycles. m, referenceCycles and scale positive and finite. */
XRBFATIGUE_API int RFXRBFatigueEquivalentRange(RCXRBBase* lib, double m, double referenceCycles, double scale,
                                               int64_t firstRow, int64_t count, double* range);

/* The rows of the `count` largest values of damage[0 .. rows), largest
 * first, ties in row order, into worst[0 .. min(count, rows)). */
XRBFATIGUE_API int RFXRBFatigueWorstRows(const double* damage, int64_t rows, int64_t count, int64_t* worst);

/* ---- Rainflow counting --------------------------------------------------
 *
 * A stress history counted into cycles (docs/fatigue.md gives the rules).
 * The series is reduced to its turning points: equal neighbours are one
 * point (at the first index), and with a gate g > 0 a point is a turning
 * point only when the series moves back from it by at least g; the first
 * and the last point of the series are turning points.
 *
 * XRB_RAINFLOW_ASTM: the three-point rule with the starting-point rule; a
 * range that holds the starting point counts as half a cycle (0.5).
 * XRB_RAINFLOW_FOUR_POINT: closed cycles (1.0) by the four-point rule.
 * What is left at the end, the residue, is then counted as XRB_RESIDUE_
 * says: HALF each range 0.5, DISCARD not at all, FULL each range 1.0,
 * REPEATED the residue joined to itself and counted again by the four-point
 * rule, its closed cycles (1.0) kept. */
#define XRB_RAINFLOW_ASTM       0
#define XRB_RAINFLOW_FOUR_POINT 1
#define XRB_RESIDUE_HALF        0
#define XRB_RESIDUE_DISCARD     1
#define XRB_RESIDUE_FULL        2
#define XRB_RESIDUE_REPEATED    3

/* One cycle between the turning points at series indices start and end
 * (start < end, except for a cycle of a repeated residue that spans the
 * join): range |S(end) - S(start)|, mean (S(start) + S(end)) / 2, count 1
 * or 0.5. */
typedef struct XRBRainflowCycle {
    double range, mean, count;
    int64_t start, end;
} XRBRainflowCycle;

/* A counter that takes the series in chunks: the cycles of all chunks and
 * of the finish are those of the whole series at once, in the same order.
 * Owned by the caller; one thread at a time. */
typedef struct XRBRainflowCounter XRBRainflowCounter;

/* A new counter; null with korlib's error record set (KOR_ERR_ARGUMENT)
 * for a method, residue or gate (finite, >= 0) that is none of the above. */
XRBFATIGUE_API XRBRainflowCounter* RFXRBRainflowCreate(int32_t method, int32_t residue, double gate);
/* Releases a counter (null: nothing). */
XRBFATIGUE_API void RFXRBRainflowRelease(XRBRainflowCounter* counter);

/* Counts the next `count` values of the series (indices go on from the
 * values before). The cycles they close wait in the counter until taken;
 * *waiting (may be null) is then their number. A value that is not finite
 * fails the call (KOR_ERR_ARGUMENT, naming its index) and counts nothing;
 * so does a call after the finish. */
XRBFATIGUE_API int RFXRBRainflowProcess(XRBRainflowCounter* counter, const double* values, int64_t count,
                                        int64_t* waiting);
/* Ends the series: the cycles of the last turning point and of the residue
 * join those waiting; *waiting (may be null) is their number. */
XRBFATIGUE_API int RFXRBRainflowFinish(XRBRainflowCounter* counter, int64_t* waiting);
/* Moves up to `capacity` waiting cycles, oldest first, into cycles[0 ..
 * *taken). */
XRBFATIGUE_API int RFXRBRainflowTake(XRBRainflowCounter* counter, XRBRainflowCycle* cycles, int64_t capacity,
                                     int64_t* taken);

/* Adds the count of each of the `count` cycles to counts[rangeBin *
 * shape->meanBins + meanBin] (rangeBins * meanBins entries, which the
 * caller zeroes first): range bin floor(range / rangeWidth), mean bin
 * floor((mean - meanMin) / meanWidth); with one mean bin the mean is not
 * binned. A cycle outside the bins fails the call with a message naming it
 * and leaves `counts` alone, unless `clip` is not 0, which puts it into the
 * nearest edge bin. */
XRBFATIGUE_API int RFXRBRainflowHistogram(const XRBRainflowCycle* cycles, int64_t count, const XRBHistShape* shape,
                                          int clip, double* counts);

/* Many series at once, one location's stress history each: series i is the
 * `samples` values at values[i * stride] (stride >= samples). Each is
 * counted by `method`, `residue` and `gate` as a counter counts it and its
 * cycles binned into a histogram of `shape` as RFXRBRainflowHistogram bins
 * them (with `clip` as there), in the layout RFXRBBulkStore takes: series
 * i's bins that hold cycles are cells[cellStart[i] .. cellStart[i + 1])
 * (rangeBin * meanBins + meanBin, increasing) with their cycles[...];
 * cellStart holds seriesCount + 1 entries from 0. `threads` is a setting as
 * RFXRBBulkSetThreads takes it (0 one a core, at most 8; below 0 the
 * setting of XRB_BULK_THREADS, else 1); the results are the same on any
 * number. A shape of more than 2^24 bins is refused.
 * capacity: the entries cells and cycles hold. When the histograms need
 * more, *cellTotal is set to the number they need, nothing else is, and
 * the call fails with KOR_ERR_ARGUMENT. A series that cannot be counted
 * (a value not finite, a cycle outside the shape without clip) fails the
 * call with KOR_ERR_ARGUMENT and a message "series i: ..." of the first
 * such series, i in *failedSeries (-1 for any other failure). cellTotal
 * and failedSeries may be null. */
XRBFATIGUE_API int RFXRBRainflowHistograms(const double* values, int64_t seriesCount, int64_t samples, int64_t stride,
                                           int32_t method, int32_t residue, double gate, const XRBHistShape* shape,
                                           int clip, int32_t threads, int64_t capacity, int64_t* cellStart,
                                           uint32_t* cells, double* cycles, int64_t* cellTotal, int64_t* failedSeries);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* XRBFATIGUE_H */
