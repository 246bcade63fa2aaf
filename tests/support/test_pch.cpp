// Anchors the shared precompiled header in the support library.
