// The translation unit that makes a precompiled header (see PeltaPrecompiled.cmake).
