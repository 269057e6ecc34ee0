/* Stands in for libavutil in a folder of its own: it loads, but binds none
   of the entry points the media units call. */
int stub_avutil_version(void) { return 57; }
