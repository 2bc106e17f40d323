// The precompiled header is made while compiling this file.
