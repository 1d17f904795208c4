# The README as the package installs it: beside it lies screenshots/, not
# docs/screenshots/, so its pictures are named from there.
#   cmake -DIN=README.md -DOUT=installed/README.md -P InstalledReadme.cmake
file(READ "${IN}" text)
string(REPLACE "](docs/screenshots/" "](screenshots/" text "${text}")
string(REPLACE "src=\"docs/screenshots/" "src=\"screenshots/" text "${text}")
file(WRITE "${OUT}" "${text}")
