
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/wt-runcost/pipeline/build_filters.cpp" "pipeline/CMakeFiles/tk_pipeline.dir/build_filters.cpp.o" "gcc" "pipeline/CMakeFiles/tk_pipeline.dir/build_filters.cpp.o.d"
  "/work/wt-runcost/pipeline/build_texture.cpp" "pipeline/CMakeFiles/tk_pipeline.dir/build_texture.cpp.o" "gcc" "pipeline/CMakeFiles/tk_pipeline.dir/build_texture.cpp.o.d"
  "/work/wt-runcost/pipeline/dds_copy.cpp" "pipeline/CMakeFiles/tk_pipeline.dir/dds_copy.cpp.o" "gcc" "pipeline/CMakeFiles/tk_pipeline.dir/dds_copy.cpp.o.d"
  "/work/wt-runcost/pipeline/encoded_level.cpp" "pipeline/CMakeFiles/tk_pipeline.dir/encoded_level.cpp.o" "gcc" "pipeline/CMakeFiles/tk_pipeline.dir/encoded_level.cpp.o.d"
  "/work/wt-runcost/pipeline/level_check.cpp" "pipeline/CMakeFiles/tk_pipeline.dir/level_check.cpp.o" "gcc" "pipeline/CMakeFiles/tk_pipeline.dir/level_check.cpp.o.d"
  "/work/wt-runcost/pipeline/level_passes.cpp" "pipeline/CMakeFiles/tk_pipeline.dir/level_passes.cpp.o" "gcc" "pipeline/CMakeFiles/tk_pipeline.dir/level_passes.cpp.o.d"
  "/work/wt-runcost/pipeline/load_and_build.cpp" "pipeline/CMakeFiles/tk_pipeline.dir/load_and_build.cpp.o" "gcc" "pipeline/CMakeFiles/tk_pipeline.dir/load_and_build.cpp.o.d"
  "/work/wt-runcost/pipeline/options_source.cpp" "pipeline/CMakeFiles/tk_pipeline.dir/options_source.cpp.o" "gcc" "pipeline/CMakeFiles/tk_pipeline.dir/options_source.cpp.o.d"
  "/work/wt-runcost/pipeline/peak_memory.cpp" "pipeline/CMakeFiles/tk_pipeline.dir/peak_memory.cpp.o" "gcc" "pipeline/CMakeFiles/tk_pipeline.dir/peak_memory.cpp.o.d"
  "/work/wt-runcost/pipeline/picture_sheet.cpp" "pipeline/CMakeFiles/tk_pipeline.dir/picture_sheet.cpp.o" "gcc" "pipeline/CMakeFiles/tk_pipeline.dir/picture_sheet.cpp.o.d"
  "/work/wt-runcost/pipeline/version.cpp" "pipeline/CMakeFiles/tk_pipeline.dir/version.cpp.o" "gcc" "pipeline/CMakeFiles/tk_pipeline.dir/version.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
