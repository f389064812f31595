// The environment a guarded program is started with when its section sets
// variables of its own: Ravlok's own, with those set or removed, as the
// block CreateProcessW takes with CREATE_UNICODE_ENVIRONMENT.
#pragma once

#include "platform/text.h"
#include "platform/wide_text.h"

constexpr int kMostEnvironmentPairs = 16;

// Ravlok's environment with each "NAME=value" of pairs set, its value
// expanded against Ravlok's environment (%VAR%), and each "NAME=" removed;
// of two pairs of one name the later counts. Names are compared letter case
// aside, as the system compares them, and the block is sorted by name as the
// system expects: letter case aside, by the units, whatever the locale. Each
// pair holds a '=' after a name of at least one byte (the settings read at
// most kMostEnvironmentPairs). Empty (no block) when it cannot be made.
WideText EnvironmentBlock(const TextPiece* pairs, int count);
