# texkiln_without_sanitizers(<target>): drops the sanitizer flags that the top level adds to every
# target, for programs that must own their signal handlers and heap.
function(texkiln_without_sanitizers target)
  foreach(property COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(options ${target} ${property})
    if(options)
      list(FILTER options EXCLUDE REGEX "sanitize")
      set_property(TARGET ${target} PROPERTY ${property} ${options})
    endif()
  endforeach()
endfunction()
