# The package's version, read before project() by the main and the fuzz
# build.
set(VOK_VERSION 2.1.1)
