// Compiled as a file of one engine unit; QUENMARK_PROBE_HEADER names the header it tries to reach.
#include QUENMARK_PROBE_HEADER
