# The kit as an SDK: `cmake --install <build> --prefix P` puts the deliverables
# and libos in P/lib (SONAME-versioned, finding each other through $ORIGIN),
# the headers an application needs in P/include/quorvane, a pkg-config file per
# library (quorvane-<name>.pc) and a CMake package (find_package(quorvane
# CONFIG) with a target quorvane::<name> per library).
#
# The headers are worked out at install time from what the sources include: a
# kit module's headers (its classes are the application's API), a core
# module's headers that declare exported entry points, and every project
# header those include, recursively.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

function(qv_install_sdk)
    get_property(deliverables GLOBAL PROPERTY QV_DELIVERABLES)
    set(libraries ${deliverables})
    if(TARGET os)
        list(APPEND libraries os)
        set_target_properties(os PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
    endif()
    if(TARGET os_base)
        # os links it: the platform stand-ins' base part (run loops, queues, URL session).
        list(APPEND libraries os_base)
        set_target_properties(os_base PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
    endif()
    set_target_properties(${libraries} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${libraries} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

    set(kit_dirs)
    set(core_dirs)
    foreach(d IN LISTS deliverables)
        get_target_property(modules ${d} QV_MODULES_IN)
        foreach(m IN LISTS modules)
            get_target_property(dir ${m} SOURCE_DIR)
            if(m MATCHES "^core_")
                list(APPEND core_dirs ${dir})
            else()
                list(APPEND kit_dirs ${dir})
            endif()
        endforeach()
    endforeach()
    if(TARGET os)
        # libos is installed as a library of its own, so its headers go too:
        # an application serves the main run loop and shows views itself.
        get_target_property(os_dir os SOURCE_DIR)
        list(APPEND kit_dirs ${os_dir})
    endif()
    install(CODE "
        set(QV_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
        set(QV_KIT_DIRS \"${kit_dirs}\")
        set(QV_CORE_DIRS \"${core_dirs}\")
        set(QV_INCLUDE_DEST \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_INCLUDEDIR}/quorvane\")
        include(\"${PROJECT_SOURCE_DIR}/cmake/qv_install_headers.cmake\")")

    # Packages whose headers the installed headers include and whose compile
    # flags are not the compiler's defaults.
    set(QV_HEADER_PKGS nlohmann_json tinyxml cairo)
    list(JOIN QV_HEADER_PKGS " " QV_HEADER_PKGS_TEXT)

    # Both files find the prefix from where they lie, so the tree can move.
    file(RELATIVE_PATH QV_PC_UP /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
    file(RELATIVE_PATH QV_CFG_UP /p/${CMAKE_INSTALL_LIBDIR}/cmake/quorvane /p)
    set(pc_dir ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig)
    set(targets_code "")
    foreach(lib IN LISTS libraries)
        set(requires ${QV_HEADER_PKGS})
        set(target_links)
        if(lib STREQUAL "os")
            list(APPEND requires quorvane-os_base)
        elseif(NOT lib STREQUAL "os_base")
            get_target_property(links ${lib} QV_LINKS)
            foreach(l IN LISTS links)
                list(APPEND requires quorvane-${l})
                list(APPEND target_links quorvane::${l})
            endforeach()
        endif()
        list(JOIN requires " " QV_PC_REQUIRES)
        set(QV_PC_NAME ${lib})
        configure_file(${PROJECT_SOURCE_DIR}/cmake/quorvane.pc.in ${pc_dir}/quorvane-${lib}.pc @ONLY)
        if(NOT lib STREQUAL "os" AND NOT lib STREQUAL "os_base")
            string(APPEND targets_code "qv_import_library(${lib} \"${target_links}\")\n")
        endif()
    endforeach()
    install(DIRECTORY ${pc_dir}/ DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig FILES_MATCHING PATTERN "*.pc")

    set(QV_IMPORTS "${targets_code}")
    set(cfg_dir ${CMAKE_CURRENT_BINARY_DIR}/cmakepkg)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/quorvane-config.cmake.in ${cfg_dir}/quorvane-config.cmake @ONLY)
    write_basic_package_version_file(${cfg_dir}/quorvane-config-version.cmake
                                     VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
    install(FILES ${cfg_dir}/quorvane-config.cmake ${cfg_dir}/quorvane-config-version.cmake
            DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/quorvane)
endfunction()
