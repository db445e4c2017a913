// Which implementation of AES-CTR (AesCtr.h) this process runs. By default
// the fastest the CPU has: VAES on 512-bit registers, else on 256-bit ones,
// else AES-NI, else OpenSSL. All give the same bytes; the tests and the AES benchmark choose
// one to compare them.
#pragma once

enum class AesCtrPath {
    OpenSsl,
    AesNi,
    Vaes,
    Vaes512,
};

// Whether this CPU (and build) can run `path`; OpenSsl always can.
bool aesCtrPathAvailable(AesCtrPath path);

// The path of CipherKeys made from now on and of every aesCtrCrypt with key
// bytes. A CipherKey keeps the path it was made with.
AesCtrPath aesCtrPath();

// Makes `path` the one above; false, and nothing changes, when it is not
// available.
bool setAesCtrPath(AesCtrPath path);

// The path a CPU check chooses.
AesCtrPath fastestAesCtrPath();
