
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/wt-runcost/pipeline/cache/cache_entry.cpp" "pipeline/cache/CMakeFiles/tk_pipeline_cache.dir/cache_entry.cpp.o" "gcc" "pipeline/cache/CMakeFiles/tk_pipeline_cache.dir/cache_entry.cpp.o.d"
  "/work/wt-runcost/pipeline/cache/cache_key.cpp" "pipeline/cache/CMakeFiles/tk_pipeline_cache.dir/cache_key.cpp.o" "gcc" "pipeline/cache/CMakeFiles/tk_pipeline_cache.dir/cache_key.cpp.o.d"
  "/work/wt-runcost/pipeline/cache/image_cache.cpp" "pipeline/cache/CMakeFiles/tk_pipeline_cache.dir/image_cache.cpp.o" "gcc" "pipeline/cache/CMakeFiles/tk_pipeline_cache.dir/image_cache.cpp.o.d"
  "/work/wt-runcost/pipeline/cache/source_index.cpp" "pipeline/cache/CMakeFiles/tk_pipeline_cache.dir/source_index.cpp.o" "gcc" "pipeline/cache/CMakeFiles/tk_pipeline_cache.dir/source_index.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
