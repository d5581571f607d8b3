"""The extension module of the package dots (see dots)."""
import os
from typing import Optional, Tuple, Union, overload

from _typeshed import ReadableBuffer as Buffer

class Error(ValueError):
    """A conversion refused its input or failed: the programs' message."""

    reason: Optional[str]

def bid_to_bmp(data: Buffer) -> bytes:
    """The BMP file that dotsout writes from a BID file holding `data`."""

def bmp_to_bid(data: Buffer) -> bytes:
    """The BID file that dotsin writes from a BMP file holding `data`."""

def bid_file_to_bmp(source: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"],
                    target: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]) -> None:
    """Converts the BID file `source` to the BMP file `target` (a plain write)."""

def bmp_file_to_bid(source: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"],
                    target: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]) -> None:
    """Converts the BMP file `source` to the BID file `target` (a plain write)."""

@overload
def dotsout(name: Union[str, "os.PathLike[str]"]) -> str: ...
@overload
def dotsout(name: Union[bytes, "os.PathLike[bytes]"]) -> bytes: ...
@overload
def dotsin(name: Union[str, "os.PathLike[str]"]) -> str: ...
@overload
def dotsin(name: Union[bytes, "os.PathLike[bytes]"]) -> bytes: ...
def _bid_input(start: Buffer) -> Tuple[int, int, int, int]: ...
def _bid_header(width: int, height: int) -> bytes: ...
def _inverted(data: Buffer) -> bytes: ...
