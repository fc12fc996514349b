# The build identifier: nine lower-case hex digits fixed at configure time, taken from the
# commit of this project's own git checkout, else zeros. A source tree that is not a checkout
# of its own (an unpacked archive inside some other repository, or a project that adds this
# one as a subdirectory) must not pick up a foreign commit, hence the top-level check.
set(PLINX_BUILD_ID "000000000")
find_package(Git QUIET)
if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse --show-toplevel
        OUTPUT_VARIABLE _plinx_git_top OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE _plinx_git_rc ERROR_QUIET)
    if(_plinx_git_rc EQUAL 0)
        get_filename_component(_plinx_git_top "${_plinx_git_top}" REALPATH)
        get_filename_component(_plinx_source_top "${PROJECT_SOURCE_DIR}" REALPATH)
        if(_plinx_git_top STREQUAL _plinx_source_top)
            execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse --short=9 HEAD
                OUTPUT_VARIABLE _plinx_commit OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _plinx_git_rc ERROR_QUIET)
            if(_plinx_git_rc EQUAL 0 AND _plinx_commit MATCHES "^[0-9a-f]+$")
                string(SUBSTRING "${_plinx_commit}000000000" 0 9 PLINX_BUILD_ID)
            endif()
        endif()
    endif()
endif()
