# XRB_PYTEST_PYTHON: a Python 3 interpreter that can import pytest (the
# project's Python3_EXECUTABLE first, then the first python3 found that
# has pytest), or empty.
# xrb_add_pytest(NAME SCRIPT [ENVIRONMENT env] [LABELS labels]) registers a
# pytest script as one CTest test.
if(NOT XRB_PYTEST_PYTHON)
  set(_xrb_found "")
  if(Python3_EXECUTABLE)
    execute_process(COMMAND ${Python3_EXECUTABLE} -c "import pytest"
      RESULT_VARIABLE _xrb_status OUTPUT_QUIET ERROR_QUIET)
    if(_xrb_status EQUAL 0)
      set(_xrb_found ${Python3_EXECUTABLE})
    endif()
  endif()
  if(NOT _xrb_found)
    include(PythonInterpreter)
    xrblib_find_python(_xrb_found MODULES pytest)
  endif()
  if(NOT _xrb_found)
    message(WARNING "No Python 3 with pytest (apt-get install python3-pytest): the tool and format tests are left out")
  endif()
  set(XRB_PYTEST_PYTHON "${_xrb_found}" CACHE INTERNAL "Python 3 with pytest")
endif()

function(xrb_add_pytest name script)
  cmake_parse_arguments(ARG "" "" "ENVIRONMENT;LABELS" ${ARGN})
  get_filename_component(dir ${script} DIRECTORY)
  add_test(NAME ${name}
    COMMAND ${XRB_PYTEST_PYTHON} -m pytest -q -p no:cacheprovider ${script}
    WORKING_DIRECTORY ${dir})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}" LABELS "${ARG_LABELS}" TIMEOUT 600)
endfunction()
