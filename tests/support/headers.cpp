// The translation unit the tests' precompiled header (headers.hpp) is made
// for; it has nothing of its own.
