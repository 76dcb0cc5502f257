#pragma once
// The scripted prompts live beside the real ones, so the screenshot driver needs no test code.
#include "gui/prompts/ScriptedUserPrompts.h"
