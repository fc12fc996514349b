# libzmq as the imported target plinx::zeromq, built from a plain header and library search.
# pkg-config only points the search at its directories: the imported target that
# pkg_check_modules(IMPORTED_TARGET) makes carries the -isystem flags of libzmq's private
# requirements in different properties on the first and on later configure runs, so every
# target that links it would be rebuilt after a second configure.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
    pkg_check_modules(PC_LIBZMQ QUIET libzmq)
endif()
find_path(ZEROMQ_INCLUDE_DIR zmq.h HINTS ${PC_LIBZMQ_INCLUDEDIR} ${PC_LIBZMQ_INCLUDE_DIRS})
find_library(ZEROMQ_LIBRARY NAMES zmq libzmq HINTS ${PC_LIBZMQ_LIBDIR} ${PC_LIBZMQ_LIBRARY_DIRS})
if(NOT ZEROMQ_INCLUDE_DIR OR NOT ZEROMQ_LIBRARY)
    message(FATAL_ERROR "libzmq not found (zmq.h: ${ZEROMQ_INCLUDE_DIR}, library: ${ZEROMQ_LIBRARY})")
endif()
if(NOT TARGET plinx::zeromq)
    add_library(plinx::zeromq UNKNOWN IMPORTED)
    set_target_properties(plinx::zeromq PROPERTIES
        IMPORTED_LOCATION "${ZEROMQ_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${ZEROMQ_INCLUDE_DIR}")
endif()
