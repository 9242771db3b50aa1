# libmosquitto 2.0.11, the MQTT client library of dorv-mqtt, built from the
# sources that scripts/lib/mosquitto-source fetches (Debian's mosquitto
# 2.0.11-1.2+deb12u2 with its patches applied, checked by SHA-256) into
# build-tools/; never copied into the repository. Only its lib/ folder, as a
# static library without TLS, threads, SOCKS, SRV lookups or Unix sockets:
# dorv-mqtt drives it from its own poll loop with mosquitto_loop_read,
# mosquitto_loop_write and mosquitto_loop_misc. The target is
# mosquitto_client. When the sources are missing there, configure runs that
# script itself (cmake/fetched_sources.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/fetched_sources.cmake)
dorv_fetched_sources(Mosquitto DORV_MOSQUITTO_DIR ${PROJECT_SOURCE_DIR}/build-tools/mosquitto-2.0.11
                     scripts/lib/mosquitto-source lib/mosquitto.c include/mosquitto.h)

# lib/'s own list of files. Those of the features left out (tls_mosq.c,
# socks_mosq.c, srv_mosq.c, thread_mosq.c, net_mosq_ocsp.c) still hold the
# public functions that answer "not supported"; the linker drops what
# dorv-mqtt does not call.
set(mosquitto_files
    actions.c callbacks.c connect.c handle_auth.c handle_connack.c handle_disconnect.c handle_ping.c
    handle_pubackcomp.c handle_publish.c handle_pubrec.c handle_pubrel.c handle_suback.c handle_unsuback.c
    helpers.c logging_mosq.c loop.c memory_mosq.c messages_mosq.c misc_mosq.c mosquitto.c net_mosq_ocsp.c
    net_mosq.c options.c packet_datatypes.c packet_mosq.c property_mosq.c read_handle.c send_connect.c
    send_disconnect.c send_mosq.c send_publish.c send_subscribe.c send_unsubscribe.c socks_mosq.c srv_mosq.c
    strings_mosq.c thread_mosq.c time_mosq.c tls_mosq.c utf8_mosq.c util_mosq.c util_topic.c will_mosq.c)
list(TRANSFORM mosquitto_files PREPEND ${DORV_MOSQUITTO_DIR}/lib/)
add_library(mosquitto_client STATIC ${mosquitto_files})
# config.h sits at the top of the tree; lib/ holds dummypthread.h, which
# stands in for the threads left out; deps/ the list macros it bundles.
target_include_directories(mosquitto_client PRIVATE ${DORV_MOSQUITTO_DIR} ${DORV_MOSQUITTO_DIR}/lib
                                                    ${DORV_MOSQUITTO_DIR}/deps)
target_include_directories(mosquitto_client SYSTEM PUBLIC ${DORV_MOSQUITTO_DIR}/include)
target_compile_definitions(mosquitto_client PRIVATE VERSION="2.0.11" PUBLIC LIBMOSQUITTO_STATIC)
# Not our code: its warnings are not ours to fix.
target_compile_options(mosquitto_client PRIVATE -w)
