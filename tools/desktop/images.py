"""Reading screenshots: what a PNG file holds, as a test checks it."""

from pathlib import Path

import gi

gi.require_version('GdkPixbuf', '2.0')
from gi.repository import GdkPixbuf  # noqa: E402


class Image:
    """A PNG file decoded: its size and the RGB colour of each pixel.
    Raises gi's GLib.Error when the file is not a readable PNG."""

    def __init__(self, path):
        loader = GdkPixbuf.PixbufLoader.new_with_type('png')  # nothing but PNG passes
        loader.write(Path(path).read_bytes())
        loader.close()
        self._pixbuf = loader.get_pixbuf()
        self.width = self._pixbuf.get_width()
        self.height = self._pixbuf.get_height()
        self._data = self._pixbuf.get_pixels()
        self._stride = self._pixbuf.get_rowstride()
        self._channels = self._pixbuf.get_n_channels()

    def rgb(self, x, y):
        at = y * self._stride + x * self._channels
        return tuple(self._data[at:at + 3])

    def colours(self, step=4):
        """The distinct colours on a grid of every `step`-th pixel."""
        return {self.rgb(x, y) for y in range(0, self.height, step) for x in range(0, self.width, step)}
