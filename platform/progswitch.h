// The program-switch service: a program names the program to run after it
// ends (function 0) and that program's DOS command tail (function 1).
//
// Under orbswitch the environment variable ORB_SWITCH_REQUEST names a
// request file; each call rewrites it. Without that variable a request is
// only remembered (tests read it back with sw_last_request) and nothing runs
// afterwards, as on a machine without the service.
//
// Request file layout: the program name, a NUL byte, then the tail bytes as
// given (carriage return included).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#define SW_REQUEST_ENV "ORB_SWITCH_REQUEST"

void sw_set_program(const char *name, uint16_t len); // len includes the NUL
void sw_set_tail(const char *tail, uint16_t len);    // len without the NUL
// 1 when a program was named since the last sw_reset.
int sw_last_request(std::string *program, std::string *tail);
void sw_reset(void);

// Splits a DOS command tail into arguments as a DOS C runtime does: blanks
// and tabs separate, double quotes group and are removed, the final carriage
// return (and anything after it) is dropped.
std::vector<std::string> sw_split_tail(const std::string &tail);
// A name as messages show it: control characters (C0, DEL, C1) and bytes
// that are not UTF-8 as \xHH, so that a name can never send the terminal a
// command; everything else as it is.
std::string sw_printable(const std::string &name);
// Parses a request file's bytes. 1 when a program is named.
int sw_parse_request(const std::string &bytes, std::string *program, std::string *tail);
