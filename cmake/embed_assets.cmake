# The page's files compiled into the program.
#
# tsl_page_build(OUT_DIR <folder> STAMP_VAR <var>)
#   Runs the page toolchain (`npm run build -- <folder>` in client/, on the Node.js that
#   scripts/setup puts in third_party/node) whenever a page source, the build script or the
#   package files change; sets <var> to the stamp file that embedding depends on. Without
#   client/package.json there is nothing to build and <var> is empty.
#
# tsl_embed_page(<library>
#     PAGE_DIR <folder>                   every file below it is served under its relative path,
#                                         except page tests (*.test.ts)
#     BUILT_DIR <folder> BUILT_FILES ...  outputs of the page build, served at the top level;
#                                         one that the build has not produced yet is left out
#     INLINE_PAGES /index.html            pages whose inline module script is hashed
#     SCRIPTS <name>=<file> ...           scripts the host injects (hashed, compiled in)
#     [DEPENDS <stamp>] [NAMESPACE <ns>])
#   Makes the static library <library> that defines compiled_embedded_page() (in <ns>, by default
#   tsl::app::web) with every file brotli-compressed and the CSP hashes computed.

set(TSL_CLIENT_DIR ${PROJECT_SOURCE_DIR}/client)

if(NOT TARGET tsl_embed_assets_generator)
    pkg_check_modules(TSL_BROTLI_ENC REQUIRED IMPORTED_TARGET libbrotlienc)
    add_executable(tsl_embed_assets_generator ${CMAKE_CURRENT_LIST_DIR}/embed_assets_generator.cpp)
    target_compile_options(tsl_embed_assets_generator PRIVATE ${TSL_WARNINGS})
    target_link_libraries(tsl_embed_assets_generator PRIVATE PkgConfig::TSL_BROTLI_ENC OpenSSL::Crypto)
    set_target_properties(tsl_embed_assets_generator PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
endif()

function(tsl_page_build)
    cmake_parse_arguments(ARG "" "OUT_DIR;STAMP_VAR" "" ${ARGN})
    if(NOT EXISTS ${TSL_CLIENT_DIR}/package.json)
        set(${ARG_STAMP_VAR} "" PARENT_SCOPE)
        return()
    endif()
    file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS
        ${TSL_CLIENT_DIR}/src/*.ts ${TSL_CLIENT_DIR}/src/*.js)
    list(FILTER page_sources EXCLUDE REGEX "\\.test\\.ts$")
    set(inputs ${page_sources} ${TSL_CLIENT_DIR}/package.json)
    foreach(extra scripts/build.mjs package-lock.json tsconfig.json)
        if(EXISTS ${TSL_CLIENT_DIR}/${extra})
            list(APPEND inputs ${TSL_CLIENT_DIR}/${extra})
        endif()
    endforeach()
    set(stamp ${ARG_OUT_DIR}/.page-build.stamp)
    add_custom_command(
        OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${ARG_OUT_DIR}
        COMMAND ${CMAKE_COMMAND}
            -DCLIENT_DIR=${TSL_CLIENT_DIR} -DOUT_DIR=${ARG_OUT_DIR}
            -DNODE_DIR=${PROJECT_SOURCE_DIR}/third_party/node
            -P ${PROJECT_SOURCE_DIR}/cmake/run_page_build.cmake
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${inputs} ${PROJECT_SOURCE_DIR}/cmake/run_page_build.cmake
        COMMENT "Building the page (npm run build)"
        VERBATIM)
    set(${ARG_STAMP_VAR} ${stamp} PARENT_SCOPE)
endfunction()

function(tsl_embed_page library)
    cmake_parse_arguments(ARG "" "PAGE_DIR;BUILT_DIR;NAMESPACE"
        "BUILT_FILES;INLINE_PAGES;SCRIPTS;DEPENDS" ${ARGN})
    set(manifest_text "")
    set(inputs "")
    file(GLOB_RECURSE page_files CONFIGURE_DEPENDS RELATIVE ${ARG_PAGE_DIR} ${ARG_PAGE_DIR}/*)
    # Page tests may sit beside the modules they test; they are never served.
    list(FILTER page_files EXCLUDE REGEX "\\.test\\.ts$")
    list(SORT page_files)
    foreach(file ${page_files})
        string(APPEND manifest_text "file\t/${file}\t${ARG_PAGE_DIR}/${file}\n")
        list(APPEND inputs ${ARG_PAGE_DIR}/${file})
    endforeach()
    foreach(file ${ARG_BUILT_FILES})
        string(APPEND manifest_text "optional\t/${file}\t${ARG_BUILT_DIR}/${file}\n")
    endforeach()
    foreach(page ${ARG_INLINE_PAGES})
        string(APPEND manifest_text "inline\t${page}\n")
    endforeach()
    foreach(entry ${ARG_SCRIPTS})
        string(REPLACE "=" ";" pair ${entry})
        list(GET pair 0 name)
        list(GET pair 1 path)
        string(APPEND manifest_text "script\t${name}\t${path}\n")
        list(APPEND inputs ${path})
    endforeach()

    set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${library})
    set(manifest ${out_dir}/manifest.tsv)
    set(output ${out_dir}/embedded_page_data.cpp)
    file(CONFIGURE OUTPUT ${manifest} CONTENT "${manifest_text}" @ONLY)
    set(namespace_arg "")
    if(ARG_NAMESPACE)
        set(namespace_arg ${ARG_NAMESPACE})
    endif()
    add_custom_command(
        OUTPUT ${output}
        COMMAND tsl_embed_assets_generator ${manifest} ${output} ${namespace_arg}
        DEPENDS tsl_embed_assets_generator ${manifest} ${inputs} ${ARG_DEPENDS}
        COMMENT "Embedding the page files (${library})"
        VERBATIM)
    add_library(${library} STATIC ${output})
    target_link_libraries(${library} PUBLIC tsl_app_web)
endfunction()
