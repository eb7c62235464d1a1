#pragma once
// placeholder: the GIF decoder comes next
