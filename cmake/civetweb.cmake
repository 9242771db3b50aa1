# CivetWeb 1.15, the embedded HTTP server of dorv-web, built from the sources
# that scripts/lib/civetweb-source fetches (Debian's civetweb 1.15+dfsg-4,
# checked by SHA-256) into build-tools/; never copied into the repository.
# Without TLS, CGI, WebSocket or any file access (NO_FILESYSTEMS): dorv-web
# serves only its embedded page, answers every request itself (an upgrade
# to a WebSocket with 404) and keeps no logs; its error messages and access
# log go through dorv_web/external_*.inl instead of CivetWeb's files.
# When they are missing there, configure runs that script itself
# (cmake/fetched_sources.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/fetched_sources.cmake)
dorv_fetched_sources(CivetWeb DORV_CIVETWEB_DIR ${PROJECT_SOURCE_DIR}/build-tools/civetweb-1.15
                     scripts/lib/civetweb-source src/civetweb.c include/civetweb.h)
# Its one source file, built through dorv_web/civetweb_socket.c, which adds
# the accessor of a connection's socket that dorv-web's connection limits need.
add_library(civetweb STATIC ${PROJECT_SOURCE_DIR}/dorv_web/civetweb_socket.c)
target_include_directories(civetweb SYSTEM PUBLIC ${DORV_CIVETWEB_DIR}/include)
target_include_directories(civetweb PRIVATE ${DORV_CIVETWEB_DIR}/src ${PROJECT_SOURCE_DIR}/dorv_web)
# STOP_FLAG_NEEDS_LOCK: the flag that mg_stop sets and every server thread
# polls is read and written atomically, not as a plain volatile int (a data
# race that ThreadSanitizer reports at every stop). REENTRANT_TIME: the Date
# of its own error answers comes from gmtime_r, not from gmtime's one shared
# record (workers cut off at the same moment answer at the same moment).
target_compile_definitions(civetweb PRIVATE NO_SSL NO_CGI NO_FILES NO_FILESYSTEMS NO_CACHING STOP_FLAG_NEEDS_LOCK
                                            REENTRANT_TIME MG_EXTERNAL_FUNCTION_mg_cry_internal_impl
                                            MG_EXTERNAL_FUNCTION_log_access)
# Not our code: its warnings are not ours to fix.
target_compile_options(civetweb PRIVATE -w)
target_link_libraries(civetweb PUBLIC Threads::Threads)

# What configure does when the sources are missing, on a small project with a
# stand-in for the fetch script.
if(DORV_TESTS AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME civetweb_fetch_at_configure
           COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/lib/test-civetweb-fetch ${PROJECT_SOURCE_DIR} ${CMAKE_COMMAND})
  set_tests_properties(civetweb_fetch_at_configure PROPERTIES LABELS dorv_web TIMEOUT 120)
endif()
