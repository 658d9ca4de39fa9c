# xrblib_find_python(<var> MODULES <module>...): the first python3 found on
# PATH (then in the usual places) that can import every module named, or
# empty. A machine may have several interpreters (a pyenv shim ahead of the
# distribution's, say) of which only one has numpy or pytest installed.

function(_xrblib_python_imports result candidate)
  execute_process(COMMAND ${candidate} -c "import ${_XRBLIB_PYTHON_IMPORTS}"
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(xrblib_find_python var)
  cmake_parse_arguments(ARG "" "" "MODULES" ${ARGN})
  string(REPLACE ";" ", " _XRBLIB_PYTHON_IMPORTS "${ARG_MODULES}")
  find_program(found NAMES python3 VALIDATOR _xrblib_python_imports NO_CACHE)
  if(found)
    set(${var} ${found} PARENT_SCOPE)
  else()
    set(${var} "" PARENT_SCOPE)
  endif()
endfunction()
