// The one place where the programs meet the player: its IR devices, the
// configuration path and the command port.
//
// Two builds, chosen at configure time:
//  - player: the paths, port and device requests as they stand on the WDTV.
//  - simulation: every path is taken under $DORV_SIM_ROOT, the port from
//    $DORV_SIM_PORT; "/dev/ir" is a regular file that logs each code word,
//    "/dev/ir.native" a FIFO fed by the simulated remote, the device requests
//    are logged to dev/ir.native.requests, and $DORV_SIM_FAIL injects faults.
// Messages always name the player's paths, never the simulated ones.
//
// The player's kernel is Linux 2.6.22. What it lacks that the programs would
// otherwise ask for (close-on-exec flags at creation, accept4) is handled in
// platform/cloexec.h; platform/allocation.h keeps the C++ library's exception
// runtime out of the small static programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>

inline constexpr char IR_NATIVE_DEVICE[] = "/dev/ir.native";
inline constexpr char IR_DEVICE[] = "/dev/ir";
inline constexpr char CONFIG_FILE[] = "/tmp/dorv.conf";

// Payload of the key-list request: the count 4, then the codes of UP, DOWN,
// LEFT and RIGHT, in native byte order.
struct ir_key_list {
  uint32_t count;
  uint32_t codes[4];
};

// The path to open for one of the player's paths above.
std::string platform_path(const char *player_path);

// Whether this is the simulated player's build rather than the player's: where
// dorvd runs the commands of its shell events, for messages that say so (on
// the player, as the user running dorvd, root; on a simulated player, on the
// PC, as the user who started dorvd).
bool platform_simulated();

// The TCP port of the command server: COMMAND_PORT (protocol/protocol.h) on
// the player.
int platform_port();

// Opens "/dev/ir.native" read-only (and close-on-exec). Returns a descriptor, or -1 with errno set.
// A read of it blocks until the next key.
int platform_open_native();

// Waits as ppoll() does until "/dev/ir.native" can be read, wait_ms passes
// (-1: no limit) or a signal that mask lets through arrives; returns what
// ppoll() returns. A driver without poll support is readable for it at once,
// and the read then blocks until the next key: the simulation's fault
// "nopoll" makes its device so.
int platform_wait_native(int native_fd, int wait_ms, const sigset_t *mask);

// Opens "/dev/ir" write-only (and close-on-exec). Returns a descriptor, or -1 with errno set.
int platform_open_ir();

// One write of a code word to a descriptor of "/dev/ir". Returns what write()
// returns.
ssize_t platform_write_ir(int fd, const void *word, size_t size);

// The device requests IR_IOC_KEY_LIST and IR_IOC_DELAY on "/dev/ir.native".
// Return what ioctl() returns: 0 or more on success, -1 with errno set.
int platform_request_key_list(int native_fd, const ir_key_list *keys);
int platform_request_delay(int native_fd, int delay_ms);

// The time of day, as gettimeofday() reads it. Returns 0, or -1 with errno set.
int platform_time_of_day(timeval *now);

// Accepts a client of the command port; the connection's descriptor is
// close-on-exec. Returns what accept() returns. The simulation can make it
// fail as at the descriptor limit, or make it as on Linux 2.6.22 (the flag set
// after the accept) with a pause between the two steps.
int platform_accept_client(int listen_fd, sockaddr *peer, socklen_t *peer_length);

// Called by the command server once its socket listens. The player does
// nothing; the simulation writes the bound port number and a newline to
// $DORV_SIM_ROOT/tmp/dorvd.port, so that tests can ask for port 0 (any free
// port) through DORV_SIM_PORT and still find the daemon.
void platform_server_listening(int listen_fd);
