// The zoomable picture of the editor. The kit measures its picture when the
// full-size file arrives; a step may have replaced the picture by then,
// and a file arriving for a picture gone is ignored.
import InnerImageZoom from 'vue-inner-image-zoom'
import 'vue-inner-image-zoom/lib/styles.min.css'

export default {
  name: 'SafeZoom',
  extends: InnerImageZoom,
  methods: {
    handleLoad(e) {
      if (!this.$refs.img) return
      InnerImageZoom.methods.handleLoad.call(this, e)
    },
  },
}
