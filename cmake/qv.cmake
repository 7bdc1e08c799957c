# Build helpers shared by every subsystem folder.

# Compiles go through ccache when it is installed, set up so that a fresh clone
# in another folder hits the objects of an earlier build of the same sources:
# paths below the source root are hashed relative to it, the working directory
# is not hashed, and precompiled headers are cacheable. The cache keeps at least
# QV_CCACHE_MIN_SIZE (two full sanitizer configurations); a larger size that
# the user configured is left as it is.
macro(qv_setup_compiler_cache)
    option(QV_CCACHE "Compile through ccache when it is installed" ON)
    set(QV_CCACHE_MIN_SIZE "8G" CACHE STRING "Smallest compiler cache size the build asks for")
    find_program(QV_CCACHE_PROGRAM ccache)
    # A plain `ccache` launcher given on the command line gets the same settings.
    set(qv_launcher "${CMAKE_CXX_COMPILER_LAUNCHER}")
    if(qv_launcher)
        get_filename_component(qv_launcher "${qv_launcher}" NAME)
    endif()
    if(QV_CCACHE AND QV_CCACHE_PROGRAM AND (NOT qv_launcher OR qv_launcher STREQUAL "ccache"))
        set(qv_ccache_env
            CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
            CCACHE_NOHASHDIR=1
            CCACHE_SLOPPINESS=pch_defines,time_macros)
        execute_process(COMMAND ${QV_CCACHE_PROGRAM} --get-config max_size
                        OUTPUT_VARIABLE qv_ccache_size OUTPUT_STRIP_TRAILING_WHITESPACE
                        RESULT_VARIABLE qv_ccache_rc ERROR_QUIET)
        qv_size_in_mb("${qv_ccache_size}" qv_have_mb)
        qv_size_in_mb("${QV_CCACHE_MIN_SIZE}" qv_want_mb)
        if(NOT qv_ccache_rc EQUAL 0 OR qv_have_mb LESS qv_want_mb)
            list(APPEND qv_ccache_env CCACHE_MAXSIZE=${QV_CCACHE_MIN_SIZE})
        endif()
        # env(1) passes the settings to ccache for this project's compiles only.
        set(CMAKE_C_COMPILER_LAUNCHER env ${qv_ccache_env} ${QV_CCACHE_PROGRAM})
        set(CMAKE_CXX_COMPILER_LAUNCHER env ${qv_ccache_env} ${QV_CCACHE_PROGRAM})
    endif()
endmacro()

# Links go through lld when it is installed: the sanitized test binaries are
# tens of megabytes each, and GNU ld took two to three times as long for them.
# Not mold: Debian 12's mold 1.10 can start the read-only-after-relocation
# segment on a page no load segment maps (seen with a small thread-local
# segment), and the loader then refuses the binary at start.
macro(qv_setup_linker)
    option(QV_LLD "Link with lld when it is installed" ON)
    if(QV_LLD)
        include(CheckLinkerFlag)
        check_linker_flag(CXX -fuse-ld=lld QV_HAVE_LLD)
        if(QV_HAVE_LLD)
            add_link_options(-fuse-ld=lld)
        endif()
    endif()
endmacro()

# qv_size_in_mb(<ccache size like 5.0G, 500M, 30 or 0> <out-var>): no unit is
# gigabytes and 0 is unlimited, as ccache reads them.
function(qv_size_in_mb size out)
    set(mb 0)
    if(size MATCHES "^([0-9]+)(\\.[0-9]+)?([kKMGT]i?)?B?$")
        set(n ${CMAKE_MATCH_1})
        string(SUBSTRING "${CMAKE_MATCH_3}" 0 1 unit)
        string(TOUPPER "${unit}" unit)
        if(unit STREQUAL "T")
            math(EXPR mb "${n} * 1048576")
        elseif(unit STREQUAL "G" OR unit STREQUAL "")
            math(EXPR mb "${n} * 1024")
        elseif(unit STREQUAL "M")
            set(mb ${n})
        endif()
        if(n EQUAL 0)
            set(mb 999999999)
        endif()
    endif()
    set(${out} ${mb} PARENT_SCOPE)
endfunction()

# Test binaries are the bulk of the build, and most of a test file's compile
# time is GoogleTest, GoogleMock and the standard library. So every test binary
# compiles its files in unity batches of QV_UNITY_BATCH_SIZE (one translation
# unit per batch: helpers in anonymous namespaces must have names unique in the
# folder) and uses one precompiled header made once for the whole tree.
option(QV_UNITY_TESTS "Compile each folder's test files in unity batches" ON)
set(QV_UNITY_BATCH_SIZE 8 CACHE STRING "Test files per unity batch")
# The libraries are compiled in unity batches too: most kit files include
# nlohmann/json, whose parse and dump templates were otherwise parsed and
# generated again, sanitized, in every file (a third of the build's CPU time).
# File-local helpers (anonymous namespaces, static functions) must therefore
# have names unique in their folder.
option(QV_UNITY_LIBS "Compile each library's files in unity batches" ON)
set(QV_UNITY_LIB_BATCH_SIZE 8 CACHE STRING "Library files per unity batch")
option(QV_TEST_PCH "Precompile GoogleTest, GoogleMock and the test helpers" ON)

# The target holding the tree's test precompiled header; test binaries reuse it.
function(qv_add_test_pch)
    if(NOT QV_TEST_PCH)
        return()
    endif()
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/qv_test_pch.cpp "// carries the test precompiled header\n")
    add_library(qv_test_pch OBJECT ${CMAKE_CURRENT_BINARY_DIR}/qv_test_pch.cpp)
    # The header is only valid for compiles with the same code-model flags: no
    # -fPIC here and no -fPIE in the test binaries (the compiler's default).
    set_target_properties(qv_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    qv_test_optimization(qv_test_pch)
    target_link_libraries(qv_test_pch PRIVATE qv_testing GTest::gmock GTest::gtest)
    # Our own header is named from the source root, not by its absolute path:
    # the generated header and the precompiled one then read the same in every
    # clone, and the compiler cache serves one folder's test objects to another.
    target_precompile_headers(qv_test_pch PRIVATE
        <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <functional>
        <map> <memory> <mutex> <string> <thread> <vector>
        <gtest/gtest.h> <gmock/gmock.h>
        [["testing/peer_process.h"]])
endfunction()

# qv_unity_batches(<out-var> <target> <batch-size> <no-unity> <files...>)
#
# Sets <out-var> to what <target> compiles instead of <files>: one generated
# file per batch of <batch-size> .cpp files (0: all of them), which includes
# them by their path from the source root, and the files that stay alone (.c
# files and those named in the list <no-unity>, relative to the folder).
# CMake's own UNITY_BUILD includes every file by absolute path, so a batch read
# differently in every clone and the compiler cache could only match it after
# running the preprocessor (seconds a batch, and never for a file that uses
# __TIME__); these batches read the same wherever the tree is.
function(qv_unity_batches out target size no_unity)
    set(alone)
    set(batched)
    foreach(f IN LISTS ARGN)
        file(RELATIVE_PATH in_folder ${CMAKE_CURRENT_SOURCE_DIR} ${f})
        if(NOT f MATCHES "\\.cpp$" OR in_folder IN_LIST no_unity)
            list(APPEND alone ${f})
        else()
            list(APPEND batched ${f})
        endif()
    endforeach()
    list(LENGTH batched n)
    if(size LESS_EQUAL 0)
        set(size ${n})
    endif()
    set(result ${alone})
    set(start 0)
    while(start LESS n)
        math(EXPR index "${start} / ${size}")
        list(SUBLIST batched ${start} ${size} part)
        set(content "// A unity batch of ${target}.\n")
        foreach(f IN LISTS part)
            file(RELATIVE_PATH from_root ${PROJECT_SOURCE_DIR} ${f})
            string(APPEND content "#include \"${from_root}\"\n")
        endforeach()
        set(batch ${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${index}.cpp)
        # Written only when it changes, so a configure rebuilds nothing.
        file(CONFIGURE OUTPUT ${batch} CONTENT "${content}" @ONLY)
        list(APPEND result ${batch})
        math(EXPR start "${start} + ${size}")
    endwhile()
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# Test code itself is compiled without optimisation: it halves the compile of
# the GoogleTest-heavy test files, and the time tests spend runs mostly in the
# libraries under test, which keep the build's optimisation level. The
# precompiled header is made the same way, or the compiler would not use it.
function(qv_test_optimization target)
    if(QV_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "Debug")
        target_compile_options(${target} PRIVATE -O0)
    endif()
endfunction()

function(qv_test_build_setup target)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    qv_test_optimization(${target})
    if(TARGET qv_test_pch)
        target_precompile_headers(${target} REUSE_FROM qv_test_pch)
    endif()
endfunction()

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
    # ccache hands the compiler source paths relative to the build folder
    # (Ninja runs every compile there), which the same map strips.
    file(RELATIVE_PATH qv_source_from_build ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
    string(REGEX REPLACE "/+$" "" qv_source_from_build "${qv_source_from_build}")
    if(qv_source_from_build)
        add_compile_options(-ffile-prefix-map=${qv_source_from_build}/=)
    endif()
    qv_setup_compiler_cache()
    qv_setup_linker()
    if(QV_SANITIZE)
        add_compile_options(-fsanitize=${QV_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
        add_link_options(-fsanitize=${QV_SANITIZE})
        # Every test is a process start, and a sanitized position-independent
        # executable spends a third of its start applying several hundred
        # thousand relative relocations to its own data. Test executables are
        # not shipped, so they are linked at a fixed address. ThreadSanitizer
        # builds keep the default, which its memory layout is made for.
        if(NOT QV_SANITIZE MATCHES "thread")
            add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
        endif()
        if(CMAKE_BUILD_TYPE STREQUAL "Debug")
            # -O1 keeps sanitized test runs fast while leaving stacks readable;
            # -g1 keeps file:line in sanitizer reports at half the object size.
            add_compile_options(-O1 -g1)
        endif()
    endif()
endmacro()

# qv_add_module(<name> [SHARED] [DEPS targets...] [PKGS pkg-config-modules...] [LIBS libs...]
#               [TEST_LIBS libs...] [NO_UNITY files...]
#               [OWN_PROCESS suites...] [TEST_COSTS <suite>=<seconds>...]
#               [TEST_WAITING suites...] [SOURCES globs...] [NO_TESTS])
#
# Builds every .cpp below the calling folder (except *_test.cpp) into a static,
# position-independent library <name> (a shared one with SHARED, for a layer
# whose process-wide objects must exist once however many libraries link it).
# Every *_test.cpp below the folder goes into one GoogleTest binary <name>_tests,
# which ctest runs one suite per test, labelled <name> (see qv_add_gtests for
# OWN_PROCESS, TEST_COSTS and TEST_WAITING).
# The library's files and the test files are compiled in unity batches (see
# qv_unity_batches); the files named by NO_UNITY (relative to the folder) are
# compiled on their own.
# SOURCES (globs relative to the folder, e.g. "*.cpp" for its top level only)
# builds the library from those files instead of every file below the folder,
# so that one folder can make two libraries; NO_TESTS leaves the tests to the
# folder's other library.
function(qv_add_module name)
    cmake_parse_arguments(M "SHARED;NO_TESTS" ""
                          "DEPS;PKGS;LIBS;TEST_LIBS;NO_UNITY;OWN_PROCESS;TEST_COSTS;TEST_WAITING;SOURCES" ${ARGN})
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    set(tests ${srcs})
    if(M_SOURCES)
        list(TRANSFORM M_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
        file(GLOB srcs CONFIGURE_DEPENDS ${M_SOURCES})
    endif()
    if(M_NO_TESTS)
        set(tests)
    endif()
    list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
    list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
    if(NOT srcs)
        # Headers only so far: nothing to compile, nothing to test.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${M_DEPS} ${M_LIBS} Threads::Threads)
        return()
    endif()
    set(lib_srcs ${srcs})
    if(QV_UNITY_LIBS)
        qv_unity_batches(lib_srcs ${name} ${QV_UNITY_LIB_BATCH_SIZE} "${M_NO_UNITY}" ${srcs})
    endif()
    if(M_SHARED)
        add_library(${name} SHARED ${lib_srcs})
    else()
        add_library(${name} STATIC ${lib_srcs})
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
    # In a batch every file is an included one, so GCC takes a class of a .cpp
    # file that holds a file-local type for a header's class.
    if(QV_UNITY_LIBS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
    # The engine's symbols stay inside its shared library except the entry
    # points marked QV_EXPORT (core/base/util/export.h); the kit layers are the
    # application's API and keep theirs visible.
    if(name MATCHES "^core_")
        set_target_properties(${name} PROPERTIES C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
                              VISIBILITY_INLINES_HIDDEN ON)
    endif()
    if(QV_BUILD_TESTS AND tests)
        if(QV_UNITY_TESTS)
            qv_unity_batches(tests ${name}_tests ${QV_UNITY_BATCH_SIZE} "${M_NO_UNITY}" ${tests})
        endif()
        add_executable(${name}_tests ${tests})
        target_link_libraries(${name}_tests PRIVATE ${name} qv_testing ${M_TEST_LIBS} GTest::gmock qv_gtest_main)
        qv_test_build_setup(${name}_tests)
        qv_add_gtests(${name}_tests LABELS ${name} OWN_PROCESS ${M_OWN_PROCESS} COSTS ${M_TEST_COSTS}
                      WAITING ${M_TEST_WAITING})
    endif()
endfunction()

# Every GoogleTest binary's cases become ctest tests one suite at a time: the
# suite's cases run in one process, which saves the start and leak check of a
# sanitized process per case (about 0.3 s of CPU each). Cases must therefore
# not depend on what the cases before them left behind (process-wide
# settings, singletons, threads, files, ports). -DQV_TEST_PER_CASE=ON gives
# one test per case again, for hunting a case that does.
option(QV_TEST_PER_CASE "One ctest test per GoogleTest case instead of one per suite" OFF)

# ctest counts in slots of half a core: a test takes QV_TEST_SLOTS_PER_CORE
# slots, one that mostly waits on a peer or a timer takes one, and `make test`
# runs ctest with QV_TEST_SLOTS_PER_CORE slots per core. A waiting test then
# shares its core with another instead of holding it idle, while busy tests
# never outnumber the cores. (Run ctest by hand with -j <2 x cores> too.)
set(QV_TEST_SLOTS_PER_CORE 2 CACHE STRING "ctest slots a test that keeps a core busy takes")

# qv_test_slots(): gives every test declared by add_test in the calling folder
# that does not say how many slots it takes QV_TEST_SLOTS_PER_CORE (the
# GoogleTest suites get theirs when they are listed). Called at the end of
# such a folder's CMakeLists.txt.
function(qv_test_slots)
    get_property(tests DIRECTORY PROPERTY TESTS)
    foreach(t IN LISTS tests)
        get_test_property(${t} PROCESSORS slots)
        if(NOT slots)
            set_tests_properties(${t} PROPERTIES PROCESSORS ${QV_TEST_SLOTS_PER_CORE})
        endif()
    endforeach()
endfunction()

# qv_add_gtests(<target> [PREFIX p] [LABELS l...] [OWN_PROCESS suites...]
#               [COSTS <suite>=<seconds>...] [WAITING suites...])
#
# Registers <target>'s GoogleTest cases with ctest, listed when ctest runs (a
# new case needs no new configure). The tests run in the target's build folder
# with QV_SOURCE_DIR and QV_BINARY_DIR set, 300 s per case. Suites named by
# OWN_PROCESS keep one process per case: their design needs a fresh process
# (they change process-wide state that cannot be put back). COSTS gives the
# rough run time of the slow suites so that ctest starts them first when it has
# no timings of its own yet (a fresh clone), instead of last. WAITING names the
# suites that spend most of their time waiting on peers or protocol timers:
# they take one ctest slot, every other test two (see QV_TEST_SLOTS_PER_CORE).
function(qv_add_gtests target)
    cmake_parse_arguments(G "" "PREFIX" "LABELS;OWN_PROCESS;COSTS;WAITING" ${ARGN})
    set(env "QV_SOURCE_DIR=${PROJECT_SOURCE_DIR};QV_BINARY_DIR=${PROJECT_BINARY_DIR}")
    if(QV_TEST_PER_CASE)
        gtest_discover_tests(${target}
            DISCOVERY_MODE PRE_TEST
            TEST_PREFIX "${G_PREFIX}"
            WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
            PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300 LABELS "${G_LABELS}"
                       PROCESSORS ${QV_TEST_SLOTS_PER_CORE})
        return()
    endif()
    set(include ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
    set(vars "")
    foreach(pair
            "QV_EXE;$<TARGET_FILE:${target}>" "QV_WORKING_DIR;${CMAKE_CURRENT_BINARY_DIR}"
            "QV_PREFIX;${G_PREFIX}" "QV_CTEST_FILE;${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake"
            "QV_SELF;${include}" "QV_OWN_PROCESS;${G_OWN_PROCESS}" "QV_COSTS;${G_COSTS}"
            "QV_WAITING;${G_WAITING}" "QV_SLOTS;${QV_TEST_SLOTS_PER_CORE}"
            "QV_LABELS;${G_LABELS}" "QV_ENVIRONMENT;${env}" "QV_CASE_TIMEOUT;300")
        list(POP_FRONT pair var)
        string(APPEND vars "set(${var} [==[${pair}]==])\n")
    endforeach()
    file(GENERATE OUTPUT ${include}
         CONTENT "${vars}include([==[${PROJECT_SOURCE_DIR}/cmake/qv_gtest_suites.cmake]==])\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()

# qv_add_deliverable(<name> MODULES modules... [LINKS deliverables...] [TEST_ONLY])
#
# One shared library made of whole subsystem libraries. Each module belongs to
# exactly one deliverable; a deliverable that needs another deliverable's code
# links that deliverable's shared library (one of LINKS, declared before it),
# never a second copy of its objects, so process-wide state exists once in a
# process that loads several deliverables. Shared modules (os) are linked as
# they are. Modules that have not been written yet are skipped; a deliverable
# with none of its modules is not declared at all. TEST_ONLY keeps a test's
# own library out of the list that the duplicate-symbol test checks.
function(qv_add_deliverable name)
    cmake_parse_arguments(D "TEST_ONLY" "" "MODULES;LINKS" ${ARGN})
    set(present)
    foreach(m IN LISTS D_MODULES)
        get_property(owner GLOBAL PROPERTY QV_DELIVERABLE_OF_${m})
        if(owner)
            message(FATAL_ERROR "module ${m} is in two deliverables: ${owner} and ${name}")
        endif()
        set_property(GLOBAL PROPERTY QV_DELIVERABLE_OF_${m} ${name})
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

    # What the modules need beyond themselves: other deliverables, shared
    # modules, and outside libraries (system and pkg-config packages).
    set(needed)
    set(outside)
    set(queue ${present})
    set(seen)
    while(queue)
        list(POP_FRONT queue t)
        if(t IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${t})
        get_target_property(deps ${t} INTERFACE_LINK_LIBRARIES)
        if(NOT deps)
            continue()
        endif()
        foreach(d IN LISTS deps)
            if(d MATCHES "^\\$<LINK_ONLY:(.*)>$")
                set(d ${CMAKE_MATCH_1})
            endif()
            if(NOT TARGET ${d})
                list(APPEND outside ${d})
                continue()
            endif()
            get_target_property(imported ${d} IMPORTED)
            get_target_property(type ${d} TYPE)
            get_property(owner GLOBAL PROPERTY QV_DELIVERABLE_OF_${d})
            if(imported)
                list(APPEND outside ${d})
            elseif(owner STREQUAL name OR type STREQUAL "INTERFACE_LIBRARY")
                list(APPEND queue ${d})
            elseif(owner)
                if(NOT owner IN_LIST D_LINKS)
                    message(FATAL_ERROR "${name} would need ${owner} (${t} uses ${d}); it links only: ${D_LINKS}")
                endif()
                if(NOT TARGET ${owner})
                    message(FATAL_ERROR "${owner} must be declared before ${name}, which links it")
                endif()
                list(APPEND needed ${owner})
            elseif(type STREQUAL "SHARED_LIBRARY")
                list(APPEND needed ${d})
            else()
                message(FATAL_ERROR "${t} uses ${d}, which is in no deliverable")
            endif()
        endforeach()
    endwhile()
    list(REMOVE_DUPLICATES needed)
    list(REMOVE_DUPLICATES outside)

    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp "// assembled from subsystem libraries\n")
    add_library(${name} SHARED ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    # Every object of every module goes in once, whole.
    set(archives)
    foreach(m IN LISTS present)
        list(APPEND archives $<TARGET_FILE:${m}>)
    endforeach()
    add_dependencies(${name} ${present})
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${archives})
    target_link_options(${name} PRIVATE "LINKER:--whole-archive" ${archives} "LINKER:--no-whole-archive"
                        "LINKER:--no-undefined")
    target_link_libraries(${name} PUBLIC ${needed} PRIVATE ${outside})
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
    # For the SDK's install rules: what the deliverable is made of and links.
    set_target_properties(${name} PROPERTIES QV_MODULES_IN "${present}" QV_LINKS "${needed}")
    if(NOT D_TEST_ONLY)
        set_property(GLOBAL APPEND PROPERTY QV_DELIVERABLES ${name})
    endif()
endfunction()
