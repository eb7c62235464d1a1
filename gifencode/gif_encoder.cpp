// placeholder: the GIF writer comes next
