pipeline/CMakeFiles/tk_pipeline.dir/version.cpp.o: \
 /work/wt-runcost/pipeline/version.cpp /usr/include/stdc-predef.h \
 /work/wt-runcost/pipeline/version.h \
 /work/wt-runcost/pipeline/cache/output_generation.h
