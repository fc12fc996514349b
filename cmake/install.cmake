# What `cmake --install` puts under the prefix for C++ hosts:
#   lib/libplinx_client.so.<version> with its soname links, and libplinx_data_wrappers.a (the
#     read data model's code, which the shared library keeps hidden: a host that builds reads
#     links its own copy, as the in-tree targets do);
#   include/plinx/ with the public headers, and every project header they include, at the
#     same relative paths (include/data_wrappers/..., include/common/...);
#   lib/cmake/plinx_client/: find_package(plinx_client CONFIG) gives plinx::client;
#   lib/pkgconfig/plinx_client.pc;
#   bin/plinx_sim_server, the simulated basecall server, so hosts can test against it.

set(PLINX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/plinx_client)

set_target_properties(plinx_client PROPERTIES EXPORT_NAME client)
set_target_properties(plinx_data_wrappers PROPERTIES EXPORT_NAME data_wrappers)

install(TARGETS plinx_client plinx_data_wrappers
    EXPORT plinx_client_targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
        NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(TARGETS plinx_sim_server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

# The public headers, then the project headers they reach. The second list is explicit on
# purpose: a public header that starts to include another internal one must add it here, and
# the install check (a host that includes every installed public header) fails until it does.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/api/include/plinx
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development
    FILES_MATCHING PATTERN "*.h")
set(PLINX_INSTALLED_INTERNAL_HEADERS
    common/logger/severity_level.h
    common/logging/logger.h
    common/logging/logger_options.h
    common/logging/logger_options_utils.h
    common/mat_view.h
    common/singleton.h
    common/visibility.h
    data_wrappers/data_set_type.h
    data_wrappers/data_view.h
    data_wrappers/dataset.h
    data_wrappers/field.h
    data_wrappers/map_wrapper.h
    data_wrappers/mat_view.h
    data_wrappers/metadata.h
    data_wrappers/read_holder.h)
foreach(_header IN LISTS PLINX_INSTALLED_INTERNAL_HEADERS)
    get_filename_component(_dir ${_header} DIRECTORY)
    install(FILES ${PROJECT_SOURCE_DIR}/${_header}
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${_dir} COMPONENT development)
endforeach()

install(EXPORT plinx_client_targets
    NAMESPACE plinx::
    FILE plinx_client_targets.cmake
    DESTINATION ${PLINX_INSTALL_CMAKEDIR} COMPONENT development)

include(CMakePackageConfigHelpers)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/package/plinx_client-config.cmake.in
    ${PROJECT_BINARY_DIR}/package/plinx_client-config.cmake
    INSTALL_DESTINATION ${PLINX_INSTALL_CMAKEDIR})
# A host asking for 5.x gets any 5.y.z with y.z at least what it asked: the soname changes
# with the major version only.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/plinx_client-config-version.cmake
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/package/plinx_client-config.cmake
    ${PROJECT_BINARY_DIR}/package/plinx_client-config-version.cmake
    DESTINATION ${PLINX_INSTALL_CMAKEDIR} COMPONENT development)

# The .pc file names its directories relative to its own location, so the installed tree can
# be moved or installed with --prefix.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(PLINX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
    file(RELATIVE_PATH PLINX_PC_PREFIX "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
    string(REGEX REPLACE "/$" "" PLINX_PC_PREFIX "\${pcfiledir}/${PLINX_PC_PREFIX}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/package/plinx_client.pc.in
    ${PROJECT_BINARY_DIR}/package/plinx_client.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/plinx_client.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
