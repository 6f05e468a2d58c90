// Linked with every object of one layer's library and only the libraries
// that layer names (cmake/layers.cmake).
int main() {
  return 0;
}
