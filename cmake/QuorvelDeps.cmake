# Finds the system libraries the areas link against. Each becomes an imported target named Dep::<name>.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(GTest REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n data)

function(quorvel_pkg name module)
  pkg_check_modules(${name} REQUIRED IMPORTED_TARGET GLOBAL ${module})
  add_library(Dep::${name} ALIAS PkgConfig::${name})
endfunction()

quorvel_pkg(sqlite sqlite3)
quorvel_pkg(curl libcurl)
quorvel_pkg(sodium libsodium)
quorvel_pkg(psl libpsl)
quorvel_pkg(gumbo gumbo)
quorvel_pkg(secret libsecret-1)
quorvel_pkg(glib glib-2.0)
quorvel_pkg(gio gio-2.0)
quorvel_pkg(gtk gtk4)
quorvel_pkg(x11 x11)
quorvel_pkg(xtst xtst)
quorvel_pkg(webkit webkitgtk-6.0)
quorvel_pkg(webext webkitgtk-web-process-extension-6.0)
quorvel_pkg(lz4 liblz4)
quorvel_pkg(plist libplist-2.0)
quorvel_pkg(png libpng)
quorvel_pkg(zlib zlib)
quorvel_pkg(soup libsoup-3.0)
quorvel_pkg(toml tomlplusplus)

# llama.cpp for the built-in model, built static once per source commit by scripts/build-llama into a cache
# outside the work tree. Dep::llama carries llama and ggml; QUORVEL_LLAMA_DIR names the build folder
# (its source tree holds the vocabulary files the tests make tiny models from).
if(NOT QUORVEL_LLAMA_DIR)
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/build-llama
    OUTPUT_VARIABLE QUORVEL_LLAMA_DIR OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE llama_rc)
  if(NOT llama_rc EQUAL 0)
    message(FATAL_ERROR "scripts/build-llama failed")
  endif()
endif()
set(QUORVEL_LLAMA_DIR ${QUORVEL_LLAMA_DIR} CACHE PATH "llama.cpp build folder made by scripts/build-llama")
add_library(Dep::llama INTERFACE IMPORTED GLOBAL)
target_include_directories(Dep::llama SYSTEM INTERFACE ${QUORVEL_LLAMA_DIR}/src/include ${QUORVEL_LLAMA_DIR}/src/ggml/include)
target_link_libraries(Dep::llama INTERFACE
  ${QUORVEL_LLAMA_DIR}/build/src/libllama.a
  ${QUORVEL_LLAMA_DIR}/build/ggml/src/libggml.a
  ${QUORVEL_LLAMA_DIR}/build/ggml/src/libggml-cpu.a
  ${QUORVEL_LLAMA_DIR}/build/ggml/src/libggml-base.a
  Threads::Threads m dl)
