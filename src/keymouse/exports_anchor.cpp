// The shared library's own translation unit; the library's code comes whole from km_input.
