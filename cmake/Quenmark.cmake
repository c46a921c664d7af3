# quenmark_library(NAME DIR LIBS...): a static library of every .cpp below DIR.
function(quenmark_library name dir)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
    if(sources)
        add_library(${name} STATIC ${sources})
        target_link_libraries(${name} PUBLIC ${ARGN})
    else()
        add_library(${name} INTERFACE)
        target_link_libraries(${name} INTERFACE ${ARGN})
    endif()
endfunction()

# quenmark_engine_unit(NAME FOLDERS folders... [HEADERS_OF units...] LIBS libs...): a static library
# of the engine's FOLDERS (below engine/). Its files see the headers of these folders and of the
# units it links, and no others: they are reached through an include root of its own in the build
# directory, so a file that includes one of a unit above fails to compile. The units of HEADERS_OF
# (and those below them) are seen but not linked: their code is the executable's, which a module
# built of this unit uses.
function(quenmark_engine_unit name)
    cmake_parse_arguments(PARSE_ARGV 1 unit "" "" "FOLDERS;HEADERS_OF;LIBS")
    set(root ${CMAKE_BINARY_DIR}/include/${name})
    file(MAKE_DIRECTORY ${root}/engine)
    set(sources)
    foreach(folder ${unit_FOLDERS})
        file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${folder} ${root}/engine/${folder} SYMBOLIC)
        file(GLOB folder_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
        list(APPEND sources ${folder_sources})
    endforeach()
    list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${root})
    foreach(unit ${unit_HEADERS_OF})
        target_include_directories(${name} PUBLIC $<TARGET_PROPERTY:${unit},INTERFACE_INCLUDE_DIRECTORIES>)
        target_compile_definitions(${name} PUBLIC $<TARGET_PROPERTY:${unit},INTERFACE_COMPILE_DEFINITIONS>)
    endforeach()
    target_link_libraries(${name} PUBLIC ${unit_LIBS})
endfunction()

# quenmark_test(NAME DIR LABELS LIBS...): one GoogleTest executable of every .cpp below DIR.
function(quenmark_test name dir labels)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${ARGN} quenmark_test_support quenmark_test_main GTest::gtest GTest::gmock)
    include(GoogleTest)
    gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR} DISCOVERY_TIMEOUT 60)
    # Labels and environment are set on the discovered tests by a script of our own: the PROPERTIES of
    # gtest_discover_tests split list values, so "unit;tsan" would lose its second label.
    set(properties_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
    file(WRITE ${properties_script}
        "if(${name}_TESTS)\n"
        "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\"\n"
        "    ENVIRONMENT \"QUENMARK_BIN=${CMAKE_BINARY_DIR}/bin;QUENMARK_SOURCE=${CMAKE_SOURCE_DIR}\")\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties_script})
endfunction()
