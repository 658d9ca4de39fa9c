# The source files of the libraries, written out once. src/CMakeLists.txt
# builds the libraries from them; fuzz/ and tests/reliability/ build
# instrumented or fault-injecting copies from the same lists. A new source
# file goes into its list here.

# korlib, the utility library.
set(XRBLIB_KORLIB_SOURCES
  ${PROJECT_SOURCE_DIR}/src/utility/component.cc
  ${PROJECT_SOURCE_DIR}/src/utility/convert.cc
  ${PROJECT_SOURCE_DIR}/src/utility/crc32c.cc
  ${PROJECT_SOURCE_DIR}/src/utility/dataset.cc
  ${PROJECT_SOURCE_DIR}/src/utility/dataset_form.cc
  ${PROJECT_SOURCE_DIR}/src/utility/errors.cc
  ${PROJECT_SOURCE_DIR}/src/utility/fault.cc
  ${PROJECT_SOURCE_DIR}/src/utility/header.cc
  ${PROJECT_SOURCE_DIR}/src/utility/histogram.cc
  ${PROJECT_SOURCE_DIR}/src/utility/histogram_form.cc
  ${PROJECT_SOURCE_DIR}/src/utility/memory.cc
  ${PROJECT_SOURCE_DIR}/src/utility/power_loss.cc
  ${PROJECT_SOURCE_DIR}/src/utility/registry.cc
  ${PROJECT_SOURCE_DIR}/src/utility/rules.cc
  ${PROJECT_SOURCE_DIR}/src/utility/stream.cc
  ${PROJECT_SOURCE_DIR}/src/utility/stream_file.cc
  ${PROJECT_SOURCE_DIR}/src/utility/string.cc
  ${PROJECT_SOURCE_DIR}/src/utility/texts.cc
  ${PROJECT_SOURCE_DIR}/src/utility/version.cc
)

# xrbcore: the format core, the error reports and the library object.
set(XRBLIB_CORE_SOURCES
  ${PROJECT_SOURCE_DIR}/src/format/point_chain.cc
  ${PROJECT_SOURCE_DIR}/src/format/point_check.cc
  ${PROJECT_SOURCE_DIR}/src/format/point_io.cc
  ${PROJECT_SOURCE_DIR}/src/format/point_window.cc
  ${PROJECT_SOURCE_DIR}/src/format/point_writer.cc
  ${PROJECT_SOURCE_DIR}/src/report/module.cc
  ${PROJECT_SOURCE_DIR}/src/report/report.cc
  ${PROJECT_SOURCE_DIR}/src/api/live_objects.cc
  ${PROJECT_SOURCE_DIR}/src/api/quarantine.cc
  ${PROJECT_SOURCE_DIR}/src/object/close.cc
  ${PROJECT_SOURCE_DIR}/src/object/library.cc
  ${PROJECT_SOURCE_DIR}/src/object/open.cc
  ${PROJECT_SOURCE_DIR}/src/schema/data_schema.cc
  ${PROJECT_SOURCE_DIR}/src/schema/description.cc
  ${PROJECT_SOURCE_DIR}/src/schema/header_schema.cc
  ${PROJECT_SOURCE_DIR}/src/schema/load_schema.cc
  ${PROJECT_SOURCE_DIR}/src/schema/material_schema.cc
  ${PROJECT_SOURCE_DIR}/src/schema/parameter_schema.cc
  ${PROJECT_SOURCE_DIR}/src/file/file_lock.cc
  ${PROJECT_SOURCE_DIR}/src/file/journal.cc
  ${PROJECT_SOURCE_DIR}/src/file/write_path.cc
  ${PROJECT_SOURCE_DIR}/src/file/xrb_header.cc
  ${PROJECT_SOURCE_DIR}/src/points/point_area.cc
  ${PROJECT_SOURCE_DIR}/src/points/point_index.cc
  ${PROJECT_SOURCE_DIR}/src/points/batch_read.cc
  ${PROJECT_SOURCE_DIR}/src/points/parallel.cc
  ${PROJECT_SOURCE_DIR}/src/points/read.cc
  ${PROJECT_SOURCE_DIR}/src/points/store.cc
)

# xrblib: the 23 exports.
set(XRBLIB_EXPORT_SOURCES
  ${PROJECT_SOURCE_DIR}/src/api/exports.cc
)

# xrbbulk: the bulk calls.
set(XRBLIB_BULK_SOURCES
  ${PROJECT_SOURCE_DIR}/src/bulk/exports.cc
  ${PROJECT_SOURCE_DIR}/src/bulk/fields.cc
  ${PROJECT_SOURCE_DIR}/src/bulk/read.cc
  ${PROJECT_SOURCE_DIR}/src/bulk/store.cc
)

# The fatigue layer's core.
set(XRBLIB_FATIGUE_SOURCES
  ${PROJECT_SOURCE_DIR}/src/fatigue/damage_model.cc
  ${PROJECT_SOURCE_DIR}/src/fatigue/equivalent_range.cc
  ${PROJECT_SOURCE_DIR}/src/fatigue/file_description.cc
  ${PROJECT_SOURCE_DIR}/src/fatigue/normal_quantile.cc
  ${PROJECT_SOURCE_DIR}/src/fatigue/rainflow.cc
  ${PROJECT_SOURCE_DIR}/src/fatigue/sn_curve.cc
)

# The fatigue layer's C calls, built into xrbbulk.
set(XRBLIB_FATIGUE_EXPORT_SOURCES
  ${PROJECT_SOURCE_DIR}/src/fatigue/batch_parts.cc
  ${PROJECT_SOURCE_DIR}/src/fatigue/exports.cc
  ${PROJECT_SOURCE_DIR}/src/fatigue/rainflow_exports.cc
  ${PROJECT_SOURCE_DIR}/src/fatigue/series_block.cc
  ${PROJECT_SOURCE_DIR}/src/fatigue/series_block_exports.cc
)

# xrbrecover: salvage and rollback.
set(XRBLIB_RECOVER_SOURCES
  ${PROJECT_SOURCE_DIR}/src/recover/file_state.cc
  ${PROJECT_SOURCE_DIR}/src/recover/output_target.cc
  ${PROJECT_SOURCE_DIR}/src/recover/salvage.cc
  ${PROJECT_SOURCE_DIR}/src/recover/staged_file.cc
)

# The salvage and rollback calls (include/xrbrecover.h), built into xrbbulk.
set(XRBLIB_RECOVER_EXPORT_SOURCES
  ${PROJECT_SOURCE_DIR}/src/recover/exports.cc
)
