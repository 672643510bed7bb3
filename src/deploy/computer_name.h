// Computer names from a client's naming pattern, and random names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "deploy/random_draw.h"

namespace olvenk::deploy {

// What a naming pattern can refer to.
struct NameValues {
  std::string_view ClientCode;
  std::string_view Serial;
  std::string_view Model;
  std::string_view MAC;
  std::string_view Chassis;
  std::int64_t Sequence = 0;
};

// The computer name for pattern (blank: "{CLIENT}-{SERIAL}"). Tokens, names in any case:
// {CLIENT}, {SERIAL}, {MODEL} (optionally {NAME:N}, the last N characters), {MAC} (its last six
// hex digits), {TYPE} ("LT" for chassis "laptop", else "DT"), {RAND} (four random characters),
// {###} (the sequence, zero-padded to as many digits as "#"); other names give nothing. Then
// everything but A-Z, a-z, 0-9 and "-" is removed, the result upper-cased, "-" stripped from
// both ends, "--" collapsed, and the name cut to 15 characters (and "-" stripped from its end).
// An empty or all-digit result becomes "PC-" and six random characters. A name typed by a
// technician is passed as the pattern with empty values.
// Fails only when the random source fails (and only when randomness was needed).
Result<std::string> ComputerName(std::string_view pattern, const NameValues& values, const RandomFill& random);

// The code of a client saved without one, made from its name as a computer name is made from a
// pattern: spaces removed, upper case, only the characters names keep ("PC-" and random
// characters when nothing is left); at most 6 bytes. Fails only when the random source fails.
Result<std::string> ClientCodeFromName(std::string_view name, const RandomFill& random);

// n random characters of the naming alphabet "ABCDEFGHJKLMNPQRSTUVWXYZ23456789" (no I, O, 0 or
// 1), each from the low five bits of one random byte. Fails when the source fails.
Result<std::string> randomAlnum(std::size_t n, const RandomFill& random);

}  // namespace olvenk::deploy
