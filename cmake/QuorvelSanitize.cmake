# QUORVEL_SANITIZE=address (or address,undefined, or undefined): the browser, its command line and the tests
# built with those sanitizers, to find memory faults in the walks (docs/building.md). WebKit loads the
# web-process extension into its own unsanitised web process, where an AddressSanitizer runtime would not be
# the first library loaded and refuses to start, so a target whose QUORVEL_UNSANITISED property is set (the
# extension) builds and links without them.
set(QUORVEL_SANITIZE "" CACHE STRING "Sanitizers to build with (address, undefined or address,undefined); empty: none")
if(QUORVEL_SANITIZE)
  if(QUORVEL_LIBFUZZER)
    message(FATAL_ERROR "QUORVEL_SANITIZE and QUORVEL_LIBFUZZER: the fuzzing build has its own sanitizers")
  endif()
  if(NOT QUORVEL_SANITIZE MATCHES "^(address|undefined|address,undefined|undefined,address)$")
    message(FATAL_ERROR "QUORVEL_SANITIZE is '${QUORVEL_SANITIZE}': give address, undefined or address,undefined")
  endif()
  set(quorvel_sanitized $<NOT:$<BOOL:$<TARGET_PROPERTY:QUORVEL_UNSANITISED>>>)
  # A fault stops the process where it is found; frame pointers give every report its whole stack.
  set(quorvel_sanitize_flags -fsanitize=${QUORVEL_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  if(QUORVEL_SANITIZE MATCHES "undefined")
    # The executables export their symbols, so the engine's JavaScriptCore calls our instrumented copy of
    # the standard library's shared_ptr release on its own objects, whose types UBSan cannot see: a false
    # "invalid vptr" that stops the headless browser as a page context is freed.
    list(APPEND quorvel_sanitize_flags -fno-sanitize=vptr)
  endif()
  add_compile_options("$<${quorvel_sanitized}:${quorvel_sanitize_flags}>")
  add_link_options("$<${quorvel_sanitized}:-fsanitize=${QUORVEL_SANITIZE}>")
endif()
