# The API reference of densora_tools, built from the docstrings of the
# installed package:  python -m sphinx -W -b html docs/api build-docs
project = "Densora"
author = "The Densora developers"
try:
    from densora_tools import __version__ as release
except ImportError:  # the reference documents the installed package
    raise SystemExit("install the package first: pip install '.[docs]'")
version = release

extensions = ["sphinx.ext.autodoc", "numpydoc"]

# Members are listed by the pages' autodoc directives, not by numpydoc
# (which would list them a second time).
numpydoc_show_class_members = False
numpydoc_class_members_toctree = False
# Every parameter documented, and no documented parameter that does not
# exist: a warning, so an error in the CI build.
numpydoc_validation_checks = {"PR01", "PR02"}
autodoc_member_order = "bysource"
autodoc_typehints = "none"   # the docstrings give types with units
add_module_names = False
default_role = "py:obj"

exclude_patterns = ["_build"]
html_theme = "alabaster"
html_title = f"Densora {release}"
