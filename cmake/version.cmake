# The build identifier: nine lower-case hex digits fixed at configure time, taken from the
# commit when the source is a git checkout, else zeros.
set(PLINX_BUILD_ID "000000000")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${CMAKE_SOURCE_DIR}/.git")
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=9 HEAD
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        OUTPUT_VARIABLE _plinx_commit OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE _plinx_git_rc ERROR_QUIET)
    if(_plinx_git_rc EQUAL 0 AND _plinx_commit MATCHES "^[0-9a-f]+$")
        string(SUBSTRING "${_plinx_commit}000000000" 0 9 PLINX_BUILD_ID)
    endif()
endif()
