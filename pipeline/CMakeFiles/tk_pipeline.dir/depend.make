# Empty dependencies file for tk_pipeline.
# This may be replaced when dependencies are built.
