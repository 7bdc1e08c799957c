// The TP module's factory for the transport manager: 0x10001 (TP over TCP)
// and 0x40002 (TP over UDP) wrap the lower TCP or UDP connector or acceptor
// in the TP templates. The velmora
// library installs it at load; code that links core_tp statically (tests,
// benchmarks) calls InstallTPSessionFactory once before its first connect.
#pragma once

// Idempotent; any thread.
void InstallTPSessionFactory();
