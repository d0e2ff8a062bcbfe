// Keeps the test-support library non-empty while every helper is header-only.
