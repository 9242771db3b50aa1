// moviehash: prints the movie hash of the file named by its one argument.
#include <cstdio>

#include "moviehash/movie_hash.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    // argv[0] is missing when the program is started with an empty vector.
    printf("Syntax: %s <file>\n", argc > 0 ? argv[0] : "moviehash");
    return 1;
  }
  char text[17];
  format_movie_hash(compute_movie_hash(argv[1]), text);
  printf("%s\n", text);
  return 0;
}
