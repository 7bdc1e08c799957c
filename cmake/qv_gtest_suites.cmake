# Run by ctest (through a test binary's TEST_INCLUDE_FILES script, see
# qv_add_gtests in qv.cmake): lists the binary's GoogleTest cases and declares
# one test per suite, which runs every case of the suite in one process
# (--gtest_filter=<suite>.*). A suite named in QV_OWN_PROCESS keeps one test per
# case. The declarations are kept in QV_CTEST_FILE and made again only when
# the binary or the including script is newer.
#
# Variables set by the including script:
#   QV_EXE, QV_WORKING_DIR, QV_PREFIX, QV_CTEST_FILE, QV_SELF (that script),
#   QV_OWN_PROCESS (suites), QV_COSTS (<suite>=<seconds>...), QV_LABELS,
#   QV_ENVIRONMENT, QV_CASE_TIMEOUT (seconds for one case), QV_WAITING (suites
#   that take one ctest slot), QV_SLOTS (the slots of every other suite).

cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

# Brackets and semicolons cannot occur in suite or case names (C++ identifiers,
# '/' and digits), so names go into the script as they are.
function(qv_gtest_suites_write)
    execute_process(COMMAND "${QV_EXE}" --gtest_list_tests
                    WORKING_DIRECTORY "${QV_WORKING_DIR}"
                    TIMEOUT 60
                    OUTPUT_VARIABLE listing
                    ERROR_VARIABLE listing_err
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "Listing the tests of ${QV_EXE} failed (${rc}):\n${listing}${listing_err}")
    endif()
    string(REPLACE ";" "" listing "${listing}")
    string(REPLACE "\n" ";" lines "${listing}")

    # suite -> its cases, in the binary's order.
    set(suites)
    set(suite)
    foreach(line IN LISTS lines)
        if(line MATCHES "^  +([^ #]+)")
            if(suite)
                list(APPEND cases_${suite_id} "${CMAKE_MATCH_1}")
            endif()
        elseif(line MATCHES "^([^ #]+)\\.( *#.*)?$")
            set(suite "${CMAKE_MATCH_1}")
            string(MAKE_C_IDENTIFIER "${suite}" suite_id)
            list(APPEND suites "${suite}")
            set(cases_${suite_id})
        endif()
    endforeach()

    set(env_prop)
    if(QV_ENVIRONMENT)
        set(env_prop ENVIRONMENT "${QV_ENVIRONMENT}")
    endif()
    set(label_prop)
    if(QV_LABELS)
        set(label_prop LABELS "${QV_LABELS}")
    endif()
    set(script "")
    foreach(suite IN LISTS suites)
        string(MAKE_C_IDENTIFIER "${suite}" suite_id)
        set(cost 0)
        foreach(entry IN LISTS QV_COSTS)
            if(entry MATCHES "^${suite}=([0-9.]+)$")
                set(cost ${CMAKE_MATCH_1})
            endif()
        endforeach()
        list(LENGTH cases_${suite_id} n)
        set(slots ${QV_SLOTS})
        if(suite IN_LIST QV_WAITING)
            set(slots 1)
        endif()
        if(suite IN_LIST QV_OWN_PROCESS)
            set(names)
            set(filters)
            foreach(c IN LISTS cases_${suite_id})
                list(APPEND names "${QV_PREFIX}${suite}.${c}")
                list(APPEND filters "${suite}.${c}")
            endforeach()
            set(timeout ${QV_CASE_TIMEOUT})
        else()
            set(names "${QV_PREFIX}${suite}")
            set(filters "${suite}.*")
            # A hung case is ended within a case's timeout beyond what the
            # suite's other cases may take, never later than three cases'.
            if(n GREATER 3)
                set(n 3)
            endif()
            math(EXPR timeout "${QV_CASE_TIMEOUT} * ${n}")
        endif()
        foreach(name filter IN ZIP_LISTS names filters)
            string(APPEND script
                "add_test([==[${name}]==] [==[${QV_EXE}]==] [==[--gtest_filter=${filter}]==])\n"
                "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${QV_WORKING_DIR}]==]"
                " TIMEOUT ${timeout} COST ${cost} PROCESSORS ${slots}")
            if(suite MATCHES "^DISABLED_" OR filter MATCHES "\\.DISABLED_")
                string(APPEND script " DISABLED TRUE")
            endif()
            if(env_prop)
                string(APPEND script " ENVIRONMENT [==[${QV_ENVIRONMENT}]==]")
            endif()
            if(label_prop)
                string(APPEND script " LABELS [==[${QV_LABELS}]==]")
            endif()
            string(APPEND script ")\n")
        endforeach()
    endforeach()
    file(WRITE "${QV_CTEST_FILE}" "${script}")
endfunction()

if(EXISTS "${QV_EXE}")
    if(NOT EXISTS "${QV_CTEST_FILE}" OR "${QV_EXE}" IS_NEWER_THAN "${QV_CTEST_FILE}"
       OR "${QV_SELF}" IS_NEWER_THAN "${QV_CTEST_FILE}"
       OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${QV_CTEST_FILE}")
        qv_gtest_suites_write()
    endif()
    include("${QV_CTEST_FILE}")
else()
    get_filename_component(qv_exe_name "${QV_EXE}" NAME)
    add_test(${qv_exe_name}_NOT_BUILT ${qv_exe_name}_NOT_BUILT)
endif()

cmake_policy(POP)
