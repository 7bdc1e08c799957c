# Run at install time (see qv_install.cmake): copies the public headers and
# every project header they include into QV_INCLUDE_DEST, keeping their paths
# below the source root. Project headers are included with quotes and paths
# from the root ("core/play/live_types.h"); angle-bracket includes are outside
# packages. Kit headers named *_internal.h declare classes that implement a
# core interface (the live event sink): they are shared by the files of one
# kit folder and never installed.

set(queue)
foreach(dir IN LISTS QV_KIT_DIRS)
    file(GLOB_RECURSE headers RELATIVE ${QV_SOURCE_DIR} ${dir}/*.h)
    list(FILTER headers EXCLUDE REGEX "(_test[^/]*\\.h$|_internal\\.h$|/testing/|/testdata/)")
    list(APPEND queue ${headers})
endforeach()
foreach(dir IN LISTS QV_CORE_DIRS)
    file(GLOB_RECURSE headers RELATIVE ${QV_SOURCE_DIR} ${dir}/*.h)
    list(FILTER headers EXCLUDE REGEX "(_test[^/]*\\.h$|/testing/|/testdata/)")
    foreach(h IN LISTS headers)
        file(STRINGS ${QV_SOURCE_DIR}/${h} exported REGEX "QV_EXPORT ")
        if(exported)
            list(APPEND queue ${h})
        endif()
    endforeach()
endforeach()

set(seen)
while(queue)
    list(POP_FRONT queue h)
    list(FIND seen ${h} at)
    if(at GREATER -1)
        continue()
    endif()
    list(APPEND seen ${h})
    file(STRINGS ${QV_SOURCE_DIR}/${h} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
    foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" inc "${line}")
        if(EXISTS ${QV_SOURCE_DIR}/${inc})
            list(APPEND queue ${inc})
        else()
            message(FATAL_ERROR "${h} includes \"${inc}\", which is not a header of the kit")
        endif()
    endforeach()
endwhile()

list(SORT seen)
foreach(h IN LISTS seen)
    get_filename_component(sub ${h} DIRECTORY)
    file(INSTALL ${QV_SOURCE_DIR}/${h} DESTINATION ${QV_INCLUDE_DEST}/${sub})
endforeach()
