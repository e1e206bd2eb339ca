# Empty compiler generated dependencies file for tk_pipeline_cache.
# This may be replaced when dependencies are built.
