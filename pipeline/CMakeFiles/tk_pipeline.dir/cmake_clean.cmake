file(REMOVE_RECURSE
  "CMakeFiles/tk_pipeline.dir/build_filters.cpp.o"
  "CMakeFiles/tk_pipeline.dir/build_filters.cpp.o.d"
  "CMakeFiles/tk_pipeline.dir/build_texture.cpp.o"
  "CMakeFiles/tk_pipeline.dir/build_texture.cpp.o.d"
  "CMakeFiles/tk_pipeline.dir/dds_copy.cpp.o"
  "CMakeFiles/tk_pipeline.dir/dds_copy.cpp.o.d"
  "CMakeFiles/tk_pipeline.dir/encoded_level.cpp.o"
  "CMakeFiles/tk_pipeline.dir/encoded_level.cpp.o.d"
  "CMakeFiles/tk_pipeline.dir/level_check.cpp.o"
  "CMakeFiles/tk_pipeline.dir/level_check.cpp.o.d"
  "CMakeFiles/tk_pipeline.dir/level_passes.cpp.o"
  "CMakeFiles/tk_pipeline.dir/level_passes.cpp.o.d"
  "CMakeFiles/tk_pipeline.dir/load_and_build.cpp.o"
  "CMakeFiles/tk_pipeline.dir/load_and_build.cpp.o.d"
  "CMakeFiles/tk_pipeline.dir/options_source.cpp.o"
  "CMakeFiles/tk_pipeline.dir/options_source.cpp.o.d"
  "CMakeFiles/tk_pipeline.dir/peak_memory.cpp.o"
  "CMakeFiles/tk_pipeline.dir/peak_memory.cpp.o.d"
  "CMakeFiles/tk_pipeline.dir/picture_sheet.cpp.o"
  "CMakeFiles/tk_pipeline.dir/picture_sheet.cpp.o.d"
  "CMakeFiles/tk_pipeline.dir/version.cpp.o"
  "CMakeFiles/tk_pipeline.dir/version.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/tk_pipeline.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
