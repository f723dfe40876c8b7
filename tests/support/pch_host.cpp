// Builds the test programs' shared precompiled header; GoogleTest's main makes it a program.
