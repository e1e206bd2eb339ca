file(REMOVE_RECURSE
  "CMakeFiles/tk_pipeline_cache.dir/cache_entry.cpp.o"
  "CMakeFiles/tk_pipeline_cache.dir/cache_entry.cpp.o.d"
  "CMakeFiles/tk_pipeline_cache.dir/cache_key.cpp.o"
  "CMakeFiles/tk_pipeline_cache.dir/cache_key.cpp.o.d"
  "CMakeFiles/tk_pipeline_cache.dir/image_cache.cpp.o"
  "CMakeFiles/tk_pipeline_cache.dir/image_cache.cpp.o.d"
  "CMakeFiles/tk_pipeline_cache.dir/source_index.cpp.o"
  "CMakeFiles/tk_pipeline_cache.dir/source_index.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/tk_pipeline_cache.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
