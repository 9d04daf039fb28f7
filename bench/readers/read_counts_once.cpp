// The reference command for `pelta-cli info` on a NeXus version 2 file: open the file with
// HDF5, read the counts array of the first detector once, print how many values it holds.
#include <hdf5.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const hid_t file = H5Fopen(argv[1], H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file < 0) return 1;
  const hid_t data = H5Dopen2(file, "/raw_data_1/instrument/detector_1/counts", H5P_DEFAULT);
  if (data < 0) return 1;
  const hid_t space = H5Dget_space(data);
  const hssize_t n = H5Sget_simple_extent_npoints(space);
  std::vector<int> counts(static_cast<std::size_t>(n > 0 ? n : 0));
  const herr_t rc = H5Dread(data, H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, counts.data());
  H5Sclose(space);
  H5Dclose(data);
  H5Fclose(file);
  if (rc < 0) return 1;
  std::printf("%zu\n", counts.size());
  return 0;
}
