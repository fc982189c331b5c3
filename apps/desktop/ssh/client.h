#pragma once
// The SSH client in one include: its error (error.h), connections
// (connect.h) and remote commands (exec.h).
#include "apps/desktop/ssh/connect.h"
#include "apps/desktop/ssh/error.h"
#include "apps/desktop/ssh/exec.h"
