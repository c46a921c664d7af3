# Build settings of the code runtime that several folders share: the build id, the ahead-of-time
# assemblies, the development signing key and the rule that builds a loadable code module.

# The version text of the shipped game (the same text as SharedConstants' version); the AOT metadata
# files live in a folder named after it.
set(QUENMARK_VERSION_TEXT 1.0.0)

# The assemblies compiled ahead of time, in load order. Each gets a metadata image at build time.
set(QUENMARK_AOT_ASSEMBLIES QuenmarkEngine QuenmarkRuntime QuenmarkResources QuenmarkShareLib QuenmarkLauncher)

# One build directory is one build: its id is drawn once and kept there, so rebuilds keep it and
# metadata images of any other build (another checkout, a sanitizer build) are told apart.
set(QUENMARK_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(build_id_file ${QUENMARK_GENERATED_DIR}/build-id.txt)
if(NOT EXISTS ${build_id_file})
    string(RANDOM LENGTH 32 ALPHABET 0123456789abcdef random_id)
    file(WRITE ${build_id_file} "${QUENMARK_VERSION_TEXT}+${random_id}\n")
endif()
file(READ ${build_id_file} QUENMARK_BUILD_ID)
string(STRIP "${QUENMARK_BUILD_ID}" QUENMARK_BUILD_ID)
list(JOIN QUENMARK_AOT_ASSEMBLIES "\", \"" aot_names)
set(QUENMARK_AOT_ASSEMBLY_NAMES_C "\"${aot_names}\"")
configure_file(${CMAKE_CURRENT_LIST_DIR}/GeneratedBuildInfo.h.in ${QUENMARK_GENERATED_DIR}/runtime/GeneratedBuildInfo.h)

# The development key pair that signs the code modules of local runs and tests. It lives in the
# build directory only; only its public half is copied into the game's streaming assets.
set(QUENMARK_DEV_KEY_DIR ${CMAKE_BINARY_DIR}/codesigning)
set(QUENMARK_DEV_PUBLIC_KEY ${QUENMARK_DEV_KEY_DIR}/dev.pub)
set(QUENMARK_DEV_SECRET_KEY ${QUENMARK_DEV_KEY_DIR}/dev.sec)

set(QUENMARK_PLAYCODE_DIR ${CMAKE_BINARY_DIR}/playcode)
set(QUENMARK_TESTMODULES_DIR ${CMAKE_BINARY_DIR}/testmodules)

# quenmark_code_module(TARGET NAME OUTPUT_DIR SOURCES...): a code module as the runtime loads it:
# OUTPUT_DIR/NAME.so with its debug information split off into NAME.debug, and NAME.so.sig and
# NAME.debug.sig, their signatures for this version made with the development key. Modules link
# nothing of the engine: they call the engine and runtime symbols that the host executable exports.
function(quenmark_code_module target name output_dir)
    add_library(${target} MODULE ${ARGN})
    set_target_properties(${target} PROPERTIES
        PREFIX "" OUTPUT_NAME ${name} SUFFIX ".so" LIBRARY_OUTPUT_DIRECTORY ${output_dir}
        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_compile_options(${target} PRIVATE -g)
    set(module ${output_dir}/${name}.so)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${module} ${output_dir}/${name}.debug
        COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=${output_dir}/${name}.debug ${module}
        VERBATIM)
    set(symbols ${output_dir}/${name}.debug)
    add_custom_command(OUTPUT ${module}.sig ${symbols}.sig
        COMMAND quenmark-sign sign --key ${QUENMARK_DEV_SECRET_KEY} --version ${QUENMARK_VERSION_TEXT} ${module}
        COMMAND quenmark-sign sign --key ${QUENMARK_DEV_SECRET_KEY} --version ${QUENMARK_VERSION_TEXT} ${symbols}
        DEPENDS ${target} ${QUENMARK_DEV_SECRET_KEY}
        COMMENT "Signing ${name}.so and ${name}.debug with the development key"
        VERBATIM)
    add_custom_target(${target}_signed ALL DEPENDS ${module}.sig ${symbols}.sig)
    add_dependencies(${target}_signed quenmark_dev_key quenmark-sign)
endfunction()
