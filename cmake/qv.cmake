# Build helpers shared by every subsystem folder.

# Compiler flags for the whole tree: warnings on, sanitizers on request.
macro(qv_setup_toolchain)
    if(NOT CMAKE_BUILD_TYPE)
        set(CMAKE_BUILD_TYPE Debug)
    endif()
    add_compile_options(-Wall -Wextra -Wpedantic -Wno-unused-parameter)
    # GCC 12 at -O2 reports std::string and std::vector internals inlined into
    # our code as overlapping or overflowing copies (GCC bugs 105329, 105651).
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        add_compile_options(-Wno-restrict -Wno-stringop-overflow -Wno-free-nonheap-object)
    endif()
    # Source paths in assertion lines are relative to the repository root.
    add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)
    if(QV_SANITIZE)
        add_compile_options(-fsanitize=${QV_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
        add_link_options(-fsanitize=${QV_SANITIZE})
        if(CMAKE_BUILD_TYPE STREQUAL "Debug")
            # -O1 keeps sanitized test runs fast while leaving stacks readable.
            add_compile_options(-O1)
        endif()
    endif()
endmacro()

# qv_add_module(<name> [SHARED] [DEPS targets...] [PKGS pkg-config-modules...] [LIBS libs...])
#
# Builds every .cpp below the calling folder (except *_test.cpp) into a static,
# position-independent library <name> (a shared one with SHARED, for a layer
# whose process-wide objects must exist once however many libraries link it).
# Every *_test.cpp below the folder goes into one GoogleTest binary <name>_tests whose cases ctest lists one by one.
function(qv_add_module name)
    cmake_parse_arguments(M "SHARED" "" "DEPS;PKGS;LIBS;TEST_LIBS" ${ARGN})
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    set(tests ${srcs})
    list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
    list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
    if(NOT srcs)
        # Headers only so far: nothing to compile, nothing to test.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${M_DEPS} ${M_LIBS} Threads::Threads)
        return()
    endif()
    if(M_SHARED)
        add_library(${name} SHARED ${srcs})
    else()
        add_library(${name} STATIC ${srcs})
    endif()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${M_DEPS} ${M_LIBS} Threads::Threads)
    set_property(GLOBAL APPEND PROPERTY QV_MODULES ${name})
    foreach(pkg IN LISTS M_PKGS)
        string(MAKE_C_IDENTIFIER "qvpkg_${pkg}" var)
        if(NOT TARGET PkgConfig::${var})
            pkg_check_modules(${var} REQUIRED IMPORTED_TARGET GLOBAL ${pkg})
        endif()
        target_link_libraries(${name} PUBLIC PkgConfig::${var})
    endforeach()
    target_compile_options(${name} PRIVATE -Werror=return-type)
    if(QV_BUILD_TESTS AND tests)
        add_executable(${name}_tests ${tests})
        target_link_libraries(${name}_tests PRIVATE ${name} qv_testing ${M_TEST_LIBS} GTest::gmock GTest::gtest_main)
        gtest_discover_tests(${name}_tests
            DISCOVERY_MODE PRE_TEST
            WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
            PROPERTIES ENVIRONMENT "QV_SOURCE_DIR=${PROJECT_SOURCE_DIR};QV_BINARY_DIR=${PROJECT_BINARY_DIR}"
                       TIMEOUT 300)
    endif()
endfunction()

# qv_add_deliverable(<name> MODULES modules... [LINKS deliverables...])
#
# One shared library made of whole subsystem libraries. Modules that have not
# been written yet are skipped; a deliverable with none of its modules is not
# declared at all. LINKS names deliverables (declared before) that this one
# links: their modules are left out here, and their shared libraries come
# before any static module on the link line, so that a module reached through
# another's DEPS (kit_common through kit_live) is not copied in a second time
# and its process-wide objects exist once.
function(qv_add_deliverable name)
    cmake_parse_arguments(D "" "" "MODULES;LINKS" ${ARGN})
    set(linked)
    set(taken)
    foreach(d IN LISTS D_LINKS)
        if(TARGET ${d})
            list(APPEND linked ${d})
            get_property(mods GLOBAL PROPERTY QV_DELIVERABLE_MODULES_${d})
            list(APPEND taken ${mods})
        endif()
    endforeach()
    set(present)
    foreach(m IN LISTS D_MODULES)
        if(m IN_LIST taken)
            continue()
        endif()
        if(TARGET ${m})
            get_target_property(type ${m} TYPE)
            if(NOT type STREQUAL "INTERFACE_LIBRARY")
                list(APPEND present ${m})
            endif()
        endif()
    endforeach()
    if(NOT present)
        return()
    endif()
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp "// assembled from subsystem libraries\n")
    add_library(${name} SHARED ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    # Every object of every module goes in once, whole; the modules are then
    # linked again normally, which pulls nothing new but brings their own
    # dependencies (system libraries, pkg-config packages) along.
    set(archives)
    foreach(m IN LISTS present)
        list(APPEND archives $<TARGET_FILE:${m}>)
    endforeach()
    target_link_options(${name} PRIVATE "LINKER:--whole-archive" ${archives} "LINKER:--no-whole-archive")
    target_link_libraries(${name} PRIVATE ${linked} ${present})
    set_property(GLOBAL PROPERTY QV_DELIVERABLE_MODULES_${name} ${present})
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endfunction()
