# Script mode: runs the page build into OUT_DIR. Called by tsl_page_build (cmake/embed_assets.cmake).
#   cmake -DCLIENT_DIR=<client> -DOUT_DIR=<folder> -DNODE_DIR=<node> -P run_page_build.cmake
# NODE_DIR is the page toolchain's Node.js (bin/node, bin/npm): it goes first on the PATH, so the
# build's scripts run on it and not on a Node.js installed elsewhere.
if(NOT EXISTS ${NODE_DIR}/bin/npm)
    message(FATAL_ERROR
        "the page toolchain's Node.js is missing at ${NODE_DIR}, so the page cannot be built: "
        "run scripts/setup (it fetches the pinned Node.js from the npm registry)")
endif()
if(NOT EXISTS ${CLIENT_DIR}/node_modules)
    message(FATAL_ERROR
        "client/node_modules is missing, so the page cannot be built: run scripts/setup "
        "(it installs the page toolchain from client/package-lock.json)")
endif()
# Outputs of an earlier build go first, so an entry that no longer builds is never served stale.
file(GLOB stale ${OUT_DIR}/*.js ${OUT_DIR}/*.d.ts)
if(stale)
    file(REMOVE ${stale})
endif()
set(ENV{PATH} "${NODE_DIR}/bin:$ENV{PATH}")
execute_process(
    COMMAND ${NODE_DIR}/bin/npm run --silent build -- ${OUT_DIR}
    WORKING_DIRECTORY ${CLIENT_DIR}
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the page build failed (npm run build, exit ${result})")
endif()
