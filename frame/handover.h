// Handing over to the program that runs next: the two requests to the
// program-switch service (platform/progswitch.h), and the marker argument
// by which the product's programs know that one of them started another.
// Shared by orbutil and orbglyph.
#pragma once

// The fixed argument that marks a start by the product's own programs:
// three control characters (frame/marker.cpp).
extern const char launch_marker[4];

// 0 when the program file does not exist (relative to the DOS current
// directory); else registers program and tail (null tail: "\r") with the
// program-switch service and returns 1. The caller then ends the program.
int app_hand_over(const char *program, const char *tail);
