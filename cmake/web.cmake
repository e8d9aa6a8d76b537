# The web build (preset web, Debian's emscripten): both programs in WebAssembly on the virtual
# HAT, the static site that shows them in a browser, and its tests (tests/web).
#
# Included twice: first before anything looks for a library (HAT_WEB_STAGE "setup": the wasm
# builds of zlib, libpng and libwebp, and only those, for find_package and pkg-config), then
# after the programs are defined (HAT_WEB_STAGE "site": their link options, the site, the
# tests).
if(HAT_WEB_STAGE STREQUAL "setup")
  # GoogleTest, the benchmarks and the host tools have no place in a wasm build; tests/web runs
  # instead. What the web tests need (Chromium, python3-websocket, a native build) is required
  # in CI all the same: HAT_WEB_REQUIRE keeps the switch, HAT_REQUIRE_TESTS is off for the
  # libraries this build does without (giflib, SDL2).
  set(HAT_WEB_REQUIRE ${HAT_REQUIRE_TESTS})
  set(HAT_REQUIRE_TESTS OFF)
  set(HAT_TESTS OFF)
  set(HAT_BENCH OFF)

  set(HAT_WEB_DEPS ${PROJECT_BINARY_DIR}/deps)
  if(NOT EXISTS ${HAT_WEB_DEPS}/.complete)
    message(STATUS "Building zlib, libpng and libwebp for WebAssembly into ${HAT_WEB_DEPS}")
    execute_process(
      COMMAND sh ${PROJECT_SOURCE_DIR}/tools/web/deps.sh ${HAT_WEB_DEPS}
              ${PROJECT_BINARY_DIR}/deps-work
      RESULT_VARIABLE hat_rc)
    if(NOT hat_rc EQUAL 0)
      message(FATAL_ERROR "Building zlib, libpng and libwebp with emcc failed (above)")
    endif()
  endif()
  list(APPEND CMAKE_FIND_ROOT_PATH ${HAT_WEB_DEPS})
  list(APPEND CMAKE_PREFIX_PATH ${HAT_WEB_DEPS})
  # emcc's JavaScript tools need Debian's node modules (node-acorn), which only Debian's own node
  # finds by itself.
  set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
  # Each library's files compiled as one (or a few) translation units: a third of a second of
  # emcc's start-up and the standard headers' parsing once a batch instead of once a file,
  # about half the compile time. (A name defined twice at file scope in one library then fails
  # to compile here first.)
  if(NOT DEFINED CMAKE_UNITY_BUILD)
    set(CMAKE_UNITY_BUILD ON)
  endif()
  # emscripten's SDL2 is a port that downloads its sources: the page is this build's window.
  set(CMAKE_DISABLE_FIND_PACKAGE_SDL2 TRUE)
  # pkg-config must find the wasm libwebp, never the PC's.
  set(ENV{PKG_CONFIG_LIBDIR} ${HAT_WEB_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  return()
endif()

# ---- stage "site" ----
# The programs: ASYNCIFY lets the demo's sleeps (and the key test's loop, through the page's
# front-end) give the browser its turn; modular, so the page and node load them alike; the
# runtime exits with the program (the trace and captures are completed by atexit handlers);
# NODEFS for the node runner, which mounts the working directory.
foreach(program IN ITEMS hat_demo_lgpio hat_demo_wiringpi)
  set_target_properties(${program} PROPERTIES SUFFIX ".js")
  string(REPLACE "hat_demo_" "" short ${program})
  target_link_options(${program} PRIVATE
    -sASYNCIFY -sASYNCIFY_STACK_SIZE=65536
    -sMODULARIZE=1 -sEXPORT_NAME=hat_demo_${short}
    -sENVIRONMENT=web,node
    -sEXIT_RUNTIME=1 -sALLOW_MEMORY_GROWTH=1 -sFORCE_FILESYSTEM=1
    -sEXPORTED_RUNTIME_METHODS=FS,ENV,NODEFS,HEAPU8
    -lnodefs.js)
endforeach()

# The static site: the page, both programs, the picture. Nothing on it is fetched from
# elsewhere; any static host serves the folder as it is.
set(HAT_WEB_SITE ${PROJECT_BINARY_DIR}/site)
set(hat_page_dir ${PROJECT_SOURCE_DIR}/virtual_hat/frontends/web)
set(hat_site_files
  ${HAT_WEB_SITE}/index.html ${HAT_WEB_SITE}/page.js ${HAT_WEB_SITE}/fruits24.bmp
  ${HAT_WEB_SITE}/hat_demo_lgpio.js ${HAT_WEB_SITE}/hat_demo_lgpio.wasm
  ${HAT_WEB_SITE}/hat_demo_wiringpi.js ${HAT_WEB_SITE}/hat_demo_wiringpi.wasm)
add_custom_command(OUTPUT ${hat_site_files}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${HAT_WEB_SITE}
  COMMAND ${CMAKE_COMMAND} -E copy ${hat_page_dir}/index.html ${hat_page_dir}/page.js
          ${PROJECT_SOURCE_DIR}/assets/fruits24.bmp ${HAT_WEB_SITE}
  COMMAND ${CMAKE_COMMAND} -E copy
          $<TARGET_FILE:hat_demo_lgpio> $<TARGET_FILE_DIR:hat_demo_lgpio>/hat_demo_lgpio.wasm
          $<TARGET_FILE:hat_demo_wiringpi>
          $<TARGET_FILE_DIR:hat_demo_wiringpi>/hat_demo_wiringpi.wasm
          ${HAT_WEB_SITE}
  DEPENDS hat_demo_lgpio hat_demo_wiringpi ${hat_page_dir}/index.html ${hat_page_dir}/page.js
          ${PROJECT_SOURCE_DIR}/assets/fruits24.bmp
  COMMENT "The site in ${HAT_WEB_SITE}"
  VERBATIM)
add_custom_target(web-site ALL DEPENDS ${hat_site_files})

enable_testing()
add_subdirectory(tests/web)
